# fuzz_address takes the system resolver for itself, so that only numeric
# hosts are resolved: no name lookups leave the process.
target_link_options(fuzz_address PRIVATE -Wl,--wrap=getaddrinfo)
