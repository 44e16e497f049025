# Libraries the engine links beyond SDL, one block per subsystem that needs them.

# X11: clipboard selections and the keyboard LED state.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(brengine PUBLIC PkgConfig::X11)
