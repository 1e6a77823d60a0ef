# KELDRO_scan_unix over a tree of small files beside a read+memmem floor and clamscan.
add_executable(KeldroScan_bench ${CMAKE_CURRENT_SOURCE_DIR}/KeldroScanBench.cpp)
target_link_libraries(KeldroScan_bench PRIVATE keldro Threads::Threads ov_warnings)
# The library loads only a signed engine module when the signing step exists.
if(TARGET zvcore_signed)
  set(KELDRO_SCAN_BENCH_MODULE "$<TARGET_FILE_DIR:zvcore>/signed/zvcore.dylib")
  add_dependencies(KeldroScan_bench zvcore_signed)
else()
  set(KELDRO_SCAN_BENCH_MODULE "$<TARGET_FILE:zvcore>")
  add_dependencies(KeldroScan_bench zvcore)
endif()
target_compile_definitions(KeldroScan_bench PRIVATE ZVCORE_MODULE_PATH="${KELDRO_SCAN_BENCH_MODULE}"
  ZVCORE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tools/engine/tests/fixtures")
