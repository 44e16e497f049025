# fuzz_skel_anims drives the probe build of the renderer library (its
# skeletal probe) through the renderer host's fake engine services.
target_link_libraries(fuzz_skel_anims PRIVATE refhost_fake)
target_include_directories(fuzz_skel_anims PRIVATE ${CMAKE_SOURCE_DIR}/tests/refhost)
target_compile_definitions(fuzz_skel_anims PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(fuzz_skel_anims zarnGL3probe)
