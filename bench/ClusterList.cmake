# Building the location list model beside parsing the same locations' backend JSON and a bare std::sort of them.
add_executable(ClusterList_bench ${CMAKE_CURRENT_LIST_DIR}/ClusterListBench.cpp)
target_link_libraries(ClusterList_bench PRIVATE OVModels ov_warnings)
