# The keychain's stored formats: file keychain files, persistent references, access lists.
set(KEYCHAIN_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/Platform/Keychain/FileKeychainFormat.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Keychain/ItemStore.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Keychain/KeychainTypes.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/FileSystem/SecretFile.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/FileSystem/NoFollowFolder.cpp)
ov_fuzzer(KeychainFormats_fuzz ${CMAKE_CURRENT_LIST_DIR}/KeychainFormatsFuzz.cpp ${KEYCHAIN_FUZZ_SOURCES})
if(TARGET KeychainFormats_fuzz)
  target_include_directories(KeychainFormats_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(KeychainFormats_fuzz PRIVATE nlohmann_json::nlohmann_json OpenSSL::Crypto SQLiteCpp)
endif()
