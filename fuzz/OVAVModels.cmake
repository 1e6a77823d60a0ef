# The antivirus records decoded from IPC payloads.
ov_fuzzer(OVAVModels_fuzz ${CMAKE_CURRENT_LIST_DIR}/AVRecordsFuzz.cpp)
target_link_libraries(OVAVModels_fuzz PRIVATE ov_fuzz_models)
