# The session's transfer counters, IP changes, disconnect records and statistics records on
# arbitrary input.
file(GLOB VPNEVENTS_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(VPNEvents_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNEventsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/TunnelTransferredData.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/VPNStatsModels.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/UnintentionalDisconnectListenerRecord.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/IntentionalDisconnectRecord.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Analytics/ConnectionEventSource.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
          ${VPNEVENTS_FUZZ_CODING_SOURCES} ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET VPNEvents_fuzz)
  target_include_directories(VPNEvents_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(VPNEvents_fuzz PRIVATE nlohmann_json::nlohmann_json OpenSSL::Crypto)
  # Functions this target never calls (the byte-count texts) are dropped by lld with the formatter
  # they need.
  target_compile_options(VPNEvents_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(VPNEvents_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
