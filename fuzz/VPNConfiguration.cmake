# The tunnel-provider messages, plug-in requests and replies, server record, automatic-protocol
# try, dynamic-IP settings, options text and provider-configuration dictionary on arbitrary input.
ov_fuzzer(VPNConfiguration_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNConfigurationFuzz.cpp)
target_link_libraries(VPNConfiguration_fuzz PRIVATE ov_fuzz_models)
