# fuzz_font_tables drives the probe build of the renderer library (its fonts
# probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_font_tables PRIVATE refhost_fake)
target_include_directories(fuzz_font_tables PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_font_tables PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_font_tables zarnGL3probe)
