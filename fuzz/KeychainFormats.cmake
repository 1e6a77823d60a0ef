# The keychain's stored formats: file keychain files, persistent references, access lists.
ov_fuzzer(KeychainFormats_fuzz ${CMAKE_CURRENT_LIST_DIR}/KeychainFormatsFuzz.cpp)
target_link_libraries(KeychainFormats_fuzz PRIVATE Platform)
