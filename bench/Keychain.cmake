# The keychain item store beside a bare SQLite-plus-AES-GCM floor of the same row.
add_executable(Keychain_bench ${CMAKE_CURRENT_SOURCE_DIR}/KeychainBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SideBySide.cpp)
target_link_libraries(Keychain_bench PRIVATE OVSecurity SQLiteCpp OpenSSL::Crypto benchmark::benchmark ov_warnings)
