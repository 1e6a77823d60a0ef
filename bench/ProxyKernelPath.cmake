# Real traffic through namespaces the run makes: the kernel path, socat and our relay side by
# side (iperf3 throughput, round trip, UDP rate, relay CPU and memory). Root only; a plain
# program that prints a table, not a Google Benchmark.
add_executable(ProxyKernelPath_bench ${CMAKE_CURRENT_SOURCE_DIR}/ProxyKernelPathBench.cpp)
target_include_directories(ProxyKernelPath_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ProxyKernelPath_bench PRIVATE com_orvanta_vuraviziz_macos_direct_TransparentProxy
                      nlohmann_json::nlohmann_json ov_warnings)
