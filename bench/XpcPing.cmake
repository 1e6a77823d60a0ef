# A ping through the IPC layer (service socket, framed JSON, reply) beside a bare Unix-socket
# echo of the same frame: p50 and p99 of the round trip.
add_executable(XpcPing_bench ${CMAKE_CURRENT_SOURCE_DIR}/XpcPingBench.cpp)
target_link_libraries(XpcPing_bench PRIVATE Platform ov_warnings)
