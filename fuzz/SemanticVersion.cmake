# Version text, the version's JSON and the migrator's stored dictionary on arbitrary input.
ov_fuzzer(SemanticVersion_fuzz ${CMAKE_CURRENT_LIST_DIR}/SemanticVersionFuzz.cpp)
target_link_libraries(SemanticVersion_fuzz PRIVATE ov_fuzz_models)
