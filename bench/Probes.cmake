# ICMP probing over a veth pair into a peer namespace (root): our pinger beside ping, fping
# and a bare raw-socket loop.
add_executable(Probes_bench ${CMAKE_CURRENT_SOURCE_DIR}/ProbesBench.cpp)
target_include_directories(Probes_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(Probes_bench PRIVATE PelkoNetworking ov_warnings)
