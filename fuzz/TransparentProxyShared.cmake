# The DNS codec on arbitrary datagram and stream payloads, and the proxy's JSON formats.
set(TPS_DIR ${PROJECT_SOURCE_DIR}/src/TransparentProxyShared)
set(TPS_UTF8 ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)

ov_fuzzer(DnsMessage_fuzz DnsMessageFuzz.cpp ${TPS_DIR}/Dns/MessageDecoding.cpp ${TPS_DIR}/Dns/MessageEncoding.cpp
          ${TPS_DIR}/Dns/DnsDescriptions.cpp ${TPS_DIR}/Dns/Message.cpp ${TPS_DIR}/IPAddresses.cpp ${TPS_UTF8})
if(TARGET DnsMessage_fuzz)
  target_include_directories(DnsMessage_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()

ov_fuzzer(ProxyJson_fuzz ProxyJsonFuzz.cpp ${TPS_DIR}/ProxyConfig.cpp ${CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp ${TPS_UTF8})
if(TARGET ProxyJson_fuzz)
  target_include_directories(ProxyJson_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ProxyJson_fuzz PRIVATE nlohmann_json::nlohmann_json)
endif()
