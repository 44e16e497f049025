# fuzz_materials drives the probe build of the renderer library (its materials
# probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_materials PRIVATE refhost_fake)
target_include_directories(fuzz_materials PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_materials PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_materials zarnGL3probe)
