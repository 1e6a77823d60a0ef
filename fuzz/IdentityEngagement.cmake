# Every decoder of the identity-protection and engagement records on arbitrary input.
ov_fuzzer(IdentityEngagement_fuzz ${CMAKE_CURRENT_LIST_DIR}/IdentityEngagementFuzz.cpp)
target_link_libraries(IdentityEngagement_fuzz PRIVATE ov_fuzz_models)
