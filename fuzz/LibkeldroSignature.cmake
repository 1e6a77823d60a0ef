# The engine-file signature check on arbitrary file contents: trailer search, both trailer forms,
# the area header and block entries, PE exclusions and the older form.
set(LIBKELDRO_SIGNATURE_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/signature.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/signature_keys.c
  ${PROJECT_BINARY_DIR}/src/libkeldro/keldro_trusted_keys.c
  ${PROJECT_SOURCE_DIR}/src/libkeldro/src/kstring.c)
ov_fuzzer(LibkeldroSignature_fuzz ${CMAKE_CURRENT_LIST_DIR}/LibkeldroSignatureFuzz.cpp ${LIBKELDRO_SIGNATURE_FUZZ_SOURCES})
if(TARGET LibkeldroSignature_fuzz)
  target_include_directories(LibkeldroSignature_fuzz PRIVATE
    ${PROJECT_SOURCE_DIR}/src/libkeldro/include ${PROJECT_SOURCE_DIR}/src/libkeldro/src)
  target_link_libraries(LibkeldroSignature_fuzz PRIVATE OpenSSL::Crypto)
endif()
