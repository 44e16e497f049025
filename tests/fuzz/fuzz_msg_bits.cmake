# fuzz_msg_bits compares every read with the reference coder.
target_link_libraries(fuzz_msg_bits PRIVATE brmsgref)
