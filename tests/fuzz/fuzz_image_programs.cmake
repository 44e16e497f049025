# fuzz_image_programs drives the probe build of the renderer library through the renderer
# host's fake engine services.
target_link_libraries(fuzz_image_programs PRIVATE refhost_fake)
target_include_directories(fuzz_image_programs PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_image_programs PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_image_programs zarnGL3probe)
