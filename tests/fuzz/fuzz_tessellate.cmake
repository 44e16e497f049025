# fuzz_tessellate drives the probe build of the renderer library (its
# surface probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_tessellate PRIVATE refhost_fake)
target_include_directories(fuzz_tessellate PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_tessellate PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_tessellate zarnGL3probe)
