# Reading stored objects into values through the object database beside one plain SELECT.
add_executable(RealmRead_bench ${CMAKE_CURRENT_LIST_DIR}/RealmReadBench.cpp)
target_link_libraries(RealmRead_bench PRIVATE OVModels ov_warnings)
