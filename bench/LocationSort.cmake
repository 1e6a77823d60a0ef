# Sorting stored locations' values with the list's orderings beside a bare std::sort on precomputed keys.
add_executable(LocationSort_bench ${CMAKE_CURRENT_LIST_DIR}/LocationSortBench.cpp)
target_link_libraries(LocationSort_bench PRIVATE OVModels ov_warnings)
target_compile_definitions(LocationSort_bench PRIVATE
  LOCATION_SORT_BENCH_LOCALIZATIONS="${PROJECT_SOURCE_DIR}/src/Localizations")
