# DNS codec beside ldns (decode and encode) and c-ares (address replies) on one corpus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DNS_BENCH_PEERS REQUIRED IMPORTED_TARGET ldns libcares)
add_executable(Dns_bench ${CMAKE_CURRENT_SOURCE_DIR}/DnsBench.cpp)
target_link_libraries(Dns_bench PRIVATE TransparentProxyShared PkgConfig::DNS_BENCH_PEERS ov_warnings)
# The c-ares reply parsers are deprecated in newer releases but are the peer asked for.
target_compile_options(Dns_bench PRIVATE -Wno-deprecated-declarations)
