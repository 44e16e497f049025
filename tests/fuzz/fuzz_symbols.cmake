# fuzz_symbols takes the engine's error and hunk entry points for itself, so that
# errors return to the fuzzer and each input's memory is freed.
target_link_options(fuzz_symbols PRIVATE -Wl,--wrap=_Z9Com_ErroriPKcz -Wl,--wrap=_Z10Hunk_Alloci7ha_pref)
