# FUZZ=ON builds the libFuzzer targets under fuzz/ (clang only). All code is compiled with
# coverage and sanitizers so the fuzzer sees into the libraries it drives.
if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang")
  endif()
  # clang 14's function-type check cannot emit coroutine frames ("Cannot represent a difference
  # across sections"); the rest of UBSan stays.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -ffunction-sections -fdata-sections)
  add_link_options(-fsanitize=address,undefined)
  function(ov_fuzzer name)
    add_executable(${name} ${ARGN})
    # The fuzzers link whole libraries of which a decoder reaches little; lld drops the rest, with
    # what only the rest needs.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -fuse-ld=lld -Wl,--gc-sections)
  endfunction()
else()
  function(ov_fuzzer name)
  endfunction()
endif()
