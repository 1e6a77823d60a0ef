# Scan target texts: the classification and parsing of every target form, and the escaping of
# object names that do not convert.
set(LIBKELDRO_SCAN_TARGET_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/target.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/hex.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/frame.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/log_sink.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/result_text.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/kstring.c)
ov_fuzzer(LibkeldroScanTarget_fuzz ${CMAKE_CURRENT_LIST_DIR}/LibkeldroScanTargetFuzz.cpp
          ${LIBKELDRO_SCAN_TARGET_FUZZ_SOURCES})
if(TARGET LibkeldroScanTarget_fuzz)
  target_include_directories(LibkeldroScanTarget_fuzz PRIVATE
    ${PROJECT_SOURCE_DIR}/src/libkeldro/include ${PROJECT_SOURCE_DIR}/src/libkeldro/src)
endif()
