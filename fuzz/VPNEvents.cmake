# The session record, transfer counters, IP changes, disconnect records and statistics records on
# arbitrary input.
ov_fuzzer(VPNEvents_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNEventsFuzz.cpp)
target_link_libraries(VPNEvents_fuzz PRIVATE ov_fuzz_models)
