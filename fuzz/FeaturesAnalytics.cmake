# Every decoder of the analytics, diagnostics and feature records on arbitrary JSON.
ov_fuzzer(FeaturesAnalytics_fuzz ${CMAKE_CURRENT_LIST_DIR}/FeaturesAnalyticsFuzz.cpp)
target_link_libraries(FeaturesAnalytics_fuzz PRIVATE ov_fuzz_models)
