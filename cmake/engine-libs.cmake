# Libraries the engine links beyond SDL: appended to by each subsystem.
# zlib and minizip: reading zip packs.
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip zlib)
target_link_libraries(brengine PUBLIC PkgConfig::MINIZIP)
