# Every third-party dependency is a Debian package; this file turns each into one target.
find_package(Threads REQUIRED)

# Standalone Asio does not detect coroutine support under clang 14 with libstdc++,
# so both definitions are set for every compiler.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(ov_asio INTERFACE)
target_include_directories(ov_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(ov_asio INTERFACE ASIO_STANDALONE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1 ASIO_NO_DEPRECATED)
target_link_libraries(ov_asio INTERFACE Threads::Threads)

find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLiteCpp REQUIRED)

if(OV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OV_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Socket activation (sd_listen_fds) and the system bus (sd-bus) for logind's session and power signals.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
