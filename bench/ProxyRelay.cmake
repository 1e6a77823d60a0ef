# The proxy's per-flow decisions: the bypass decision against growing learned-address lists and
# the DNS resolution collector at 10, 1,000 and 10,000 learned addresses, and the owner lookup of a
# flow with and without another user holding 10,000 descriptors (Google Benchmark).
add_executable(ProxyRelay_bench ${CMAKE_CURRENT_SOURCE_DIR}/ProxyRelayBench.cpp)
target_include_directories(ProxyRelay_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ProxyRelay_bench PRIVATE com_orvanta_vuraviziz_macos_direct_TransparentProxy benchmark::benchmark
                      benchmark::benchmark_main ov_warnings)
