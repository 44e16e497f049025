# fuzz_bsp_render drives the probe build of the renderer library (its world
# probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_bsp_render PRIVATE refhost_fake)
target_include_directories(fuzz_bsp_render PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_bsp_render PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_bsp_render zarnGL3probe)
