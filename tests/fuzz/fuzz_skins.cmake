# fuzz_skins drives the probe build of the renderer library (its materials
# probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_skins PRIVATE refhost_fake)
target_include_directories(fuzz_skins PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_skins PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_skins zarnGL3probe)
