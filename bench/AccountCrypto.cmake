# The AES helper and a cached token-key read beside a bare EVP loop on the same sizes.
add_executable(AccountCrypto_bench ${CMAKE_CURRENT_SOURCE_DIR}/AccountCryptoBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SideBySide.cpp)
target_link_libraries(AccountCrypto_bench PRIVATE OVModels OpenSSL::Crypto benchmark::benchmark ov_warnings)
