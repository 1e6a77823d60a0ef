# open()+close() latency on a tmpfs of its own: no protection beside an allow-everything client
# and beside a cached (ignore-marked) file. Needs root; prints a note and exits otherwise.
add_executable(OnAccess_bench ${CMAKE_CURRENT_SOURCE_DIR}/OnAccessBench.cpp)
target_include_directories(OnAccess_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(OnAccess_bench PRIVATE Platform ov_warnings)
# The case with the antivirus program guarding the tmpfs starts the program and the app peer.
target_link_libraries(OnAccess_bench PRIVATE OpenSSL::Crypto)
ov_antivirus_program_harness(OnAccess_bench)
