# The reply check and header location of the pingers on arbitrary datagrams, and the CIDR and
# address parsers on arbitrary text.
set(PROBES_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/PelkoNetworking/ICMPUtils.cpp
  ${PROJECT_SOURCE_DIR}/src/PelkoNetworking/PingError.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/Probes/NetInfo.cpp)
ov_fuzzer(Probes_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProbesFuzz.cpp ${PROBES_FUZZ_SOURCES})
if(TARGET Probes_fuzz)
  target_include_directories(Probes_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
