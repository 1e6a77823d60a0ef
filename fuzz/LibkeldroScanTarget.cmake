# Scan target texts: the classification and parsing of every target form, and the escaping of
# object names that do not convert.
ov_fuzzer(LibkeldroScanTarget_fuzz ${CMAKE_CURRENT_LIST_DIR}/LibkeldroScanTargetFuzz.cpp)
target_link_libraries(LibkeldroScanTarget_fuzz PRIVATE ov_fuzz_keldro)
