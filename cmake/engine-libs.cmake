# Libraries the engine links beyond SDL, one block per subsystem that needs them.

# X11: clipboard selections and the keyboard LED state.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(brengine PUBLIC PkgConfig::X11)

# zlib and minizip: reading zip packs.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip zlib)
target_link_libraries(brengine PUBLIC PkgConfig::MINIZIP)

# libcurl: HTTP downloads of packs.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(brengine PUBLIC PkgConfig::CURL)

# nettle, hogweed and GMP: the RSA key pair and the server's challenges.
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET nettle hogweed gmp)
target_link_libraries(brengine PUBLIC PkgConfig::CRYPTO)

# ncursesw: the curses console.
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
target_link_libraries(brengine PUBLIC PkgConfig::NCURSESW)

# libvorbisfile (with libvorbis and libogg): Ogg Vorbis sounds and music.
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(brengine PUBLIC PkgConfig::VORBISFILE)

# OpenAL: the default sound back end and voice capture (linked, not opened at run time).
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
target_link_libraries(brengine PUBLIC PkgConfig::OPENAL)

# speex and speexdsp: voice chat's narrow-band codec and its preprocessor; librt: the positional-audio link's shared memory.
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex speexdsp)
target_link_libraries(brengine PUBLIC PkgConfig::SPEEX rt)

# libtheora (its older theora_* decoding interface, with libogg and libvorbis): Ogg/Theora cinematics.
pkg_check_modules(THEORA REQUIRED IMPORTED_TARGET theora vorbis ogg)
target_link_libraries(brengine PUBLIC PkgConfig::THEORA)
