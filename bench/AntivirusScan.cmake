# An on-demand scan through AntivirusService beside clamscan and a plain read of the same tree.
add_executable(AntivirusScan_bench ${CMAKE_CURRENT_SOURCE_DIR}/AntivirusScanBench.cpp)
target_link_libraries(AntivirusScan_bench PRIVATE com_orvanta_vuraviziz_macos_direct_Antivirus ov_warnings)
if(TARGET zvcore_signed)
  set(AV_SCAN_BENCH_MODULE "$<TARGET_FILE_DIR:zvcore>/signed/zvcore.dylib")
  add_dependencies(AntivirusScan_bench zvcore_signed)
else()
  set(AV_SCAN_BENCH_MODULE "$<TARGET_FILE:zvcore>")
  add_dependencies(AntivirusScan_bench zvcore)
endif()
target_compile_definitions(AntivirusScan_bench PRIVATE ZVCORE_MODULE_PATH="${AV_SCAN_BENCH_MODULE}"
  ZVCORE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tools/engine/tests/fixtures"
  AV_SCAN_BENCH_TEST_KEYS=$<BOOL:${KELDRO_TEST_KEYS}>)
# g++ 12 at -O3 reports a false -Wrestrict inside std::string concatenation (GCC bug 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(AntivirusScan_bench PRIVATE -Wno-restrict)
endif()
