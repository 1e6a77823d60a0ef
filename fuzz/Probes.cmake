# The reply check and header location of the pingers on arbitrary datagrams, and the CIDR and
# address parsers on arbitrary text.
ov_fuzzer(Probes_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProbesFuzz.cpp)
target_link_libraries(Probes_fuzz PRIVATE ov_fuzz_models)
