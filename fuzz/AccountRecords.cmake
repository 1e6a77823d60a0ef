# The account records' decoders and the AES pass-phrase decryption on arbitrary input.
ov_fuzzer(AccountRecords_fuzz ${CMAKE_CURRENT_LIST_DIR}/AccountRecordsFuzz.cpp)
target_link_libraries(AccountRecords_fuzz PRIVATE ov_fuzz_models)
