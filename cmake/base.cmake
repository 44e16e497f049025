# The base folder the engine runs on out of the build tree: the repository's
# base/ (its default.cfg) with what the build makes for it: maps written by
# the project's map generator and the test game module, so that a dedicated
# server can spawn a map right away. Written to <build>/base.
set(BR_SHIPPED_BASE ${CMAKE_BINARY_DIR}/base)
set(BR_SHIPPED_MAPS box tworooms doorrooms)
set(BR_SHIPPED_OUTPUTS ${BR_SHIPPED_BASE}/main/default.cfg ${BR_SHIPPED_BASE}/main/bragame.mp.i386.so)
foreach(m ${BR_SHIPPED_MAPS})
  list(APPEND BR_SHIPPED_OUTPUTS ${BR_SHIPPED_BASE}/main/maps/${m}.bsp)
endforeach()
list(TRANSFORM BR_SHIPPED_MAPS APPEND ".bsp" OUTPUT_VARIABLE BR_SHIPPED_MAP_FILES)
add_custom_command(
  OUTPUT ${BR_SHIPPED_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main/maps ${CMAKE_BINARY_DIR}/canned-maps
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/base/main/default.cfg ${BR_SHIPPED_BASE}/main/default.cfg
  COMMAND $<TARGET_FILE:bspgen> --canned ${CMAKE_BINARY_DIR}/canned-maps
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/canned-maps
          ${CMAKE_COMMAND} -E copy ${BR_SHIPPED_MAP_FILES} ${BR_SHIPPED_BASE}/main/maps
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testgame> ${BR_SHIPPED_BASE}/main/bragame.mp.i386.so
  DEPENDS bspgen testgame ${CMAKE_SOURCE_DIR}/base/main/default.cfg
  COMMENT "Making the base folder ${BR_SHIPPED_BASE}")
# The default sound every sound back end registers first, from the project's WAV tool.
set(BR_SHIPPED_HIT ${BR_SHIPPED_BASE}/main/sound/feedback/hit.wav)
add_custom_command(
  OUTPUT ${BR_SHIPPED_HIT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main/sound/feedback
  COMMAND $<TARGET_FILE:mkwav> hit ${BR_SHIPPED_HIT}
  DEPENDS mkwav
  COMMENT "Writing the default sound ${BR_SHIPPED_HIT}")
list(APPEND BR_SHIPPED_OUTPUTS ${BR_SHIPPED_HIT})
# The sound the shipped test game registers at every map start: half a second of 880 Hz.
set(BR_SHIPPED_BEEP ${BR_SHIPPED_BASE}/main/sound/testgame/beep.wav)
add_custom_command(
  OUTPUT ${BR_SHIPPED_BEEP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main/sound/testgame
  COMMAND $<TARGET_FILE:mkwav> tone ${BR_SHIPPED_BEEP} 22050 1 16 11025 880
  DEPENDS mkwav
  COMMENT "Writing the test game's sound ${BR_SHIPPED_BEEP}")
list(APPEND BR_SHIPPED_OUTPUTS ${BR_SHIPPED_BEEP})
add_custom_target(shipped_base ALL DEPENDS ${BR_SHIPPED_OUTPUTS})

# The client's test modules, so that a client can start from this base folder too.
set(BR_SHIPPED_CLIENT_MODULES ${BR_SHIPPED_BASE}/main/ui.mp.i386.so ${BR_SHIPPED_BASE}/main/cgame.mp.i386.so)
add_custom_command(
  OUTPUT ${BR_SHIPPED_CLIENT_MODULES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testui> ${BR_SHIPPED_BASE}/main/ui.mp.i386.so
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testcgame> ${BR_SHIPPED_BASE}/main/cgame.mp.i386.so
  DEPENDS testui testcgame
  COMMENT "Adding the client's test modules to ${BR_SHIPPED_BASE}")
add_custom_target(shipped_client_modules ALL DEPENDS ${BR_SHIPPED_CLIENT_MODULES})

# The renderer's start-up images (console characters, film grain, vignette,
# the flare and sun materials' pictures), made by the project's image tool
# as plain files of the base folder.
set(BR_SHIPPED_IMAGES ${BR_SHIPPED_BASE}/main/gfx/2d/consolechars.tga ${BR_SHIPPED_BASE}/main/gfx/2d/camera/grain.png
    ${BR_SHIPPED_BASE}/main/gfx/2d/camera/vignette.png ${BR_SHIPPED_BASE}/main/gfx/misc/flare.tga
    ${BR_SHIPPED_BASE}/main/gfx/misc/sun.tga)
add_custom_command(
  OUTPUT ${BR_SHIPPED_IMAGES}
  COMMAND $<TARGET_FILE:mkimage> startup ${BR_SHIPPED_BASE}/main
  DEPENDS mkimage
  COMMENT "Making the renderer's start-up images in ${BR_SHIPPED_BASE}/main/gfx")
add_custom_target(shipped_images ALL DEPENDS ${BR_SHIPPED_IMAGES})

# Copies the repository's base/main/<folder> files matching `pattern` into the
# base folder as plain files; the copies' paths go into `outvar`.
function(br_ship_folder folder pattern what outvar)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/base/main/${folder}/${pattern})
  set(copies)
  foreach(f ${sources})
    get_filename_component(n ${f} NAME)
    list(APPEND copies ${BR_SHIPPED_BASE}/main/${folder}/${n})
  endforeach()
  add_custom_command(
    OUTPUT ${copies}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${sources} ${BR_SHIPPED_BASE}/main/${folder}
    DEPENDS ${sources}
    COMMENT "Copying ${what} to ${BR_SHIPPED_BASE}/main/${folder}")
  set(${outvar} ${copies} PARENT_SCOPE)
endfunction()

# The renderer's GLSL programs, written in the repository, copied as plain
# files of the base folder.
br_ship_folder(glsl "*" "the GLSL programs" BR_SHIPPED_GLSL)
add_custom_target(shipped_glsl ALL DEPENDS ${BR_SHIPPED_GLSL})

# The start-up light falloff images, made by the image tool, and the
# renderer's and client's start-up material scripts, copied as plain files.
set(BR_SHIPPED_LIGHT_IMAGES ${BR_SHIPPED_BASE}/main/lights/squarelight1a.tga
    ${BR_SHIPPED_BASE}/main/lights/defaultpointlight_xy.tga ${BR_SHIPPED_BASE}/main/lights/defaultprojectedlight_xy.tga
    ${BR_SHIPPED_BASE}/main/lights/defaultdynamiclight_xy.tga)
add_custom_command(
  OUTPUT ${BR_SHIPPED_LIGHT_IMAGES}
  COMMAND $<TARGET_FILE:mkimage> lights ${BR_SHIPPED_BASE}/main
  DEPENDS mkimage
  COMMENT "Making the light falloff images in ${BR_SHIPPED_BASE}/main/lights")
br_ship_folder(scripts "*" "the material scripts" BR_SHIPPED_SCRIPTS)
# The material guides (templates for scripts), written in the repository.
br_ship_folder(guides "*.guide" "the material guides" BR_SHIPPED_GUIDES)
add_custom_target(shipped_materials ALL DEPENDS ${BR_SHIPPED_LIGHT_IMAGES} ${BR_SHIPPED_SCRIPTS} ${BR_SHIPPED_GUIDES})

# The shipped map "arena": its description is written in the repository and
# built by the map generator; its pictures (and the client's bitmap console
# set "gfx/2d/bigchars") come from the image tool.
set(BR_ARENA_DESC ${CMAKE_SOURCE_DIR}/tools/maps/arena.txt)
add_custom_command(
  OUTPUT ${BR_SHIPPED_BASE}/main/maps/arena.bsp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BR_SHIPPED_BASE}/main/maps
  COMMAND $<TARGET_FILE:bspgen> ${BR_ARENA_DESC} ${BR_SHIPPED_BASE}/main/maps/arena.bsp
  DEPENDS bspgen ${BR_ARENA_DESC}
  COMMENT "Building the shipped map ${BR_SHIPPED_BASE}/main/maps/arena.bsp")
set(BR_ARENA_IMAGES ${BR_SHIPPED_BASE}/main/gfx/2d/bigchars.tga)
foreach(t floor wall trim crate)
  list(APPEND BR_ARENA_IMAGES ${BR_SHIPPED_BASE}/main/textures/arena/${t}.tga
       ${BR_SHIPPED_BASE}/main/textures/arena/${t}_n.tga)
endforeach()
foreach(f px nx py ny pz nz)
  list(APPEND BR_ARENA_IMAGES ${BR_SHIPPED_BASE}/main/env/arena_${f}.tga)
endforeach()
add_custom_command(
  OUTPUT ${BR_ARENA_IMAGES}
  COMMAND $<TARGET_FILE:mkimage> arena ${BR_SHIPPED_BASE}/main
  DEPENDS mkimage
  COMMENT "Making the shipped map's pictures in ${BR_SHIPPED_BASE}/main")
add_custom_target(shipped_arena ALL DEPENDS ${BR_SHIPPED_BASE}/main/maps/arena.bsp ${BR_ARENA_IMAGES})
