# fuzz_texmatrix drives the probe build of the renderer library (its
# expression probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_texmatrix PRIVATE refhost_fake)
target_include_directories(fuzz_texmatrix PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_texmatrix PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_texmatrix zarnGL3probe)
