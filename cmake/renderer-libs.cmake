# Libraries of the renderer library: SDL 1.2 (the window; the same shared
# SDL as the engine's), GLEW and the GL through GLX, X11 for the context
# upgrade, libjpeg and libpng for the image readers and writers, Imath for
# the half floats of floating-point lightmaps, zlib, FreeType 2 for the
# scalable fonts.
pkg_check_modules(RENDERER_LIBS REQUIRED IMPORTED_TARGET sdl glew gl x11 libjpeg libpng zlib Imath freetype2)

# Links the libraries into a target built from the renderer's sources (the
# library itself, and its test build with probes).
function(br_renderer_link target)
  target_link_libraries(${target} PRIVATE PkgConfig::RENDERER_LIBS)
endfunction()

br_renderer_link(zarnGL3i386)
