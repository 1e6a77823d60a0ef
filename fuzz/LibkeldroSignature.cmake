# The engine-file signature check on arbitrary file contents: trailer search, both trailer forms,
# the area header and block entries, PE exclusions and the older form.
ov_fuzzer(LibkeldroSignature_fuzz ${CMAKE_CURRENT_LIST_DIR}/LibkeldroSignatureFuzz.cpp)
target_link_libraries(LibkeldroSignature_fuzz PRIVATE ov_fuzz_keldro)
