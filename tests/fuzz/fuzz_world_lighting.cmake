# fuzz_world_lighting drives the probe build of the renderer library (its
# image bench and lighting probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_world_lighting PRIVATE refhost_fake)
target_include_directories(fuzz_world_lighting PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_world_lighting PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_world_lighting zarnGL3probe)
