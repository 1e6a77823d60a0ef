# The header parser of the first packets the kernel queues to the proxy, on arbitrary bytes.
ov_fuzzer(ProxyQueuedPacket_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProxyQueuedPacketFuzz.cpp)
target_link_libraries(ProxyQueuedPacket_fuzz PRIVATE Platform)
