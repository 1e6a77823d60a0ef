# Unity builds glue a module's sources into a few translation units, which saves the repeated parsing of
# their common headers in a from-scratch build (CI's budget). Only modules whose sources are kept unity-clean are
# listed; a file may opt out with the source property SKIP_UNITY_BUILD_INCLUSION.
option(OV_UNITY "Build the listed modules and their tests as unity builds" ON)
set(OV_UNITY_BATCH_SIZE 8 CACHE STRING "Source files glued into one unity translation unit")
set(OV_UNITY_MODULES Platform Support AsyncPelko OVLog Localizations OVModels TransparentProxyShared OVAVModels OVAVRealmModels
    com_orvanta_vuraviziz_macos_direct_TransparentProxy com_orvanta_vuraviziz_macos_direct_Antivirus
    com_orvanta_vuraviziz_macos_direct_helper Orvanta_Finder_Extension OVSecurity OrvantaApiSDK)

# ov_unity(target module): unity-build target when its module is listed and OV_UNITY is on.
function(ov_unity target module)
  if(OV_UNITY AND module IN_LIST OV_UNITY_MODULES)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${OV_UNITY_BATCH_SIZE})
    # g++ takes every glued source for a header and warns that test fixtures and coroutine frames
    # built on file-local types could break the one-definition rule; each source is still
    # compiled exactly once, so the warning cannot apply here.
    target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  endif()
endfunction()

# ov_module(Name SOURCES ... DEPS ...): one library per module, includes rooted at src/.
function(ov_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ov_warnings)
    ov_unity(${name} ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# The test binaries share one precompiled header of the test framework and the common library
# headers: parsing them again in every test translation unit is a large share of a from-scratch
# build. The header is built with the test binaries' own flags, so each of them can take it.
option(OV_TEST_PCH "Precompile the common headers of the test binaries" ON)
function(ov_test_pch target)
  if(NOT OV_TEST_PCH)
    return()
  endif()
  if(NOT TARGET ov_test_pch)
    # An executable, so that the header is built position-independent as the test binaries are;
    # only its header is ever built.
    add_executable(ov_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/TestPrecompiled.cpp)
    target_link_libraries(ov_test_pch PRIVATE GTest::gmock GTest::gtest ov_asio nlohmann_json::nlohmann_json ov_warnings)
    target_compile_options(ov_test_pch PRIVATE $<$<CONFIG:Release>:-O0>)
    target_precompile_headers(ov_test_pch PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <asio.hpp> <nlohmann/json.hpp>
      <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map> <memory>
      <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <variant> <vector>)
  endif()
  # The header holds Asio as configured; a test binary that does not use it takes its settings anyway.
  target_link_libraries(${target} PRIVATE ov_asio nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM ov_test_pch)
endfunction()

# ov_tests(Name SOURCES ... LABEL ... DEPS ... [BINARY name]): a GoogleTest binary for a module
# (Name_tests unless BINARY names another, for a module with one binary per label); every
# test case is registered with CTest as "Name.<Suite>.<Test>" under one label: unit
# (default), integration or privileged.
function(ov_tests name)
  cmake_parse_arguments(T "" "TIMEOUT;LABEL;BINARY" "SOURCES;DEPS" ${ARGN})
  if(NOT OV_TESTS OR NOT T_SOURCES)
    return()
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_BINARY)
    set(target ${T_BINARY})
  else()
    set(target ${name}_tests)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${name} ${T_DEPS} GTest::gmock GTest::gtest_main ov_warnings)
  # Test files are template-heavy and run briefly: optimising them costs most of the build's
  # time and buys nothing. The code under test keeps the build type's optimisation.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O0>)
  ov_unity(${target} ${name})
  ov_test_pch(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
