# fuzz_rscene drives the renderer's probe build through the renderer host's
# fake engine services: it needs the fakes, the probe library beside it and
# the build folder to find that library in.
target_link_libraries(fuzz_rscene PRIVATE refhost_fake)
add_dependencies(fuzz_rscene zarnGL3probe)
target_compile_definitions(fuzz_rscene PRIVATE BR_FUZZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
