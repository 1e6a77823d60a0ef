# OV_SANITIZER=asan builds with AddressSanitizer and UBSan, OV_SANITIZER=tsan with ThreadSanitizer.
# g++ 12 at -O1 reports maybe-uninitialized on std::optional moves that are sound; the
# Release build keeps the warning.
if(NOT OV_SANITIZER STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(OV_SANITIZER STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OV_SANITIZER STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio's reference counts use a standalone acquire fence, which g++ warns ThreadSanitizer
  # does not model; the suppressions file covers what that leaves.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
elseif(NOT OV_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown OV_SANITIZER '${OV_SANITIZER}' (asan or tsan)")
endif()
