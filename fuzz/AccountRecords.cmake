# The account records' decoders and the AES pass-phrase decryption on arbitrary input.
file(GLOB ACCOUNT_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(AccountRecords_fuzz ${CMAKE_CURRENT_LIST_DIR}/AccountRecordsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Account/OVAPIUser.cpp ${PROJECT_SOURCE_DIR}/src/OVModels/Account/OVUser.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Account/OVAPILoginRecords.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Account/UserAccountAgeStatus.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Crypto/AESEncryption.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Crypto/AESSimpleEncryptor.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Crypto/OTTokens.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Crypto/TokenCryptKeyError.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Dates/ISO8601.cpp ${ACCOUNT_FUZZ_CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET AccountRecords_fuzz)
  target_include_directories(AccountRecords_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(AccountRecords_fuzz PRIVATE nlohmann_json::nlohmann_json PkgConfig::ICU OpenSSL::Crypto)
endif()
