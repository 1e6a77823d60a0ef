# The location list's stored values (stored selection, sort option, cell kind, favourites,
# preferred location, unrestricted host record) on arbitrary JSON.
ov_fuzzer(LocationLists_fuzz ${CMAKE_CURRENT_LIST_DIR}/LocationListsFuzz.cpp)
target_link_libraries(LocationLists_fuzz PRIVATE ov_fuzz_models)
