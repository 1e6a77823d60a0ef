# The DNS codec on arbitrary datagram and stream payloads, and the proxy's JSON formats.
ov_fuzzer(DnsMessage_fuzz ${CMAKE_CURRENT_LIST_DIR}/DnsMessageFuzz.cpp)
target_link_libraries(DnsMessage_fuzz PRIVATE TransparentProxyShared)
ov_fuzzer(ProxyJson_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProxyJsonFuzz.cpp)
target_link_libraries(ProxyJson_fuzz PRIVATE TransparentProxyShared)
