# Decoding the alternative identity's events and conversation lists beside nlohmann's parse alone.
add_executable(IdentityLists_bench ${CMAKE_CURRENT_LIST_DIR}/IdentityListsBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SideBySide.cpp)
target_include_directories(IdentityLists_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(IdentityLists_bench PRIVATE OVModels benchmark::benchmark ov_warnings)
