# fuzz_script folds the names the script commands create into a small pool,
# so that a long run never uses up the variable slots, and bounds the
# insertions those commands make per input, so that each input stays quick.
target_link_options(fuzz_script PRIVATE -Wl,--wrap=_Z8Cvar_GetPKcS0_i -Wl,--wrap=_Z8Cvar_SetPKcS0_
                    -Wl,--wrap=_Z20Cvar_SetValueLatchedPKcf -Wl,--wrap=_Z15Cbuf_InsertTextPKc)
