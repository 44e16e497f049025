# fuzz_patches drives the probe build of the renderer library (its patch
# probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_patches PRIVATE refhost_fake)
target_include_directories(fuzz_patches PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_patches PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_patches zarnGL3probe)
