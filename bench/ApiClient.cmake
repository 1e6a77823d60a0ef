# The API client beside the curl tool (sequential and 8 in flight) on one local HTTPS server, and
# its cluster decoding beside a bare JSON parse of the same text.
if(NOT TARGET PkgConfig::OV_HTTPLIB)
  pkg_check_modules(OV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_executable(ApiClient_bench ${CMAKE_CURRENT_SOURCE_DIR}/ApiClientBench.cpp)
target_link_libraries(ApiClient_bench PRIVATE OrvantaApiSDK PkgConfig::OV_HTTPLIB OpenSSL::SSL OpenSSL::Crypto ov_warnings)
