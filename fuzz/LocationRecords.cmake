# The backend's location and dedicated-IP records and the widget's location record on arbitrary
# JSON, with the property that what decodes encodes to JSON that decodes back to the same JSON.
ov_fuzzer(LocationRecords_fuzz ${CMAKE_CURRENT_LIST_DIR}/LocationRecordsFuzz.cpp)
target_link_libraries(LocationRecords_fuzz PRIVATE ov_fuzz_models)
