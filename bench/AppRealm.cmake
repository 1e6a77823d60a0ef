# The application database's encrypting file layer beside plain SQLite, same rows and settings.
add_executable(AppRealm_bench ${CMAKE_CURRENT_LIST_DIR}/AppRealmBench.cpp)
target_link_libraries(AppRealm_bench PRIVATE OVModels ov_warnings)
