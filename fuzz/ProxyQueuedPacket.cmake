# The header parser of the first packets the kernel queues to the proxy, on arbitrary bytes.
ov_fuzzer(ProxyQueuedPacket_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProxyQueuedPacketFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/NetworkExtension/TransparentProxyQueue.cpp)
if(TARGET ProxyQueuedPacket_fuzz)
  target_include_directories(ProxyQueuedPacket_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
