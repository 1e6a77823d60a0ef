# The session record, transfer counters, IP changes, disconnect records and statistics records on
# arbitrary input; the A/B-test reader inside the session record logs through the diagnostic
# logger, so that library is linked.
ov_fuzzer(VPNEvents_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNEventsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/VpnSessionInfo.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/TunnelTransferredData.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/VPNServerData.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNProtocol.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/IDACSettings.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNAppPlugInCommunication.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/ProviderConfigurationKeys.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/OVCluster.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Engagement/OVABTest.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Engagement/ABTestConfig.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Engagement/ABTestType.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Engagement/SubscriptionABTestConfig.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/VPNStatsModels.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/UnintentionalDisconnectListenerRecord.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNEvents/IntentionalDisconnectRecord.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Analytics/ConnectionEventSource.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp)
if(TARGET VPNEvents_fuzz)
  target_include_directories(VPNEvents_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(VPNEvents_fuzz PRIVATE OVLog Support Platform nlohmann_json::nlohmann_json OpenSSL::Crypto)
  # Functions this target never calls (the byte-count texts) are dropped by lld with the formatter
  # they need.
  target_compile_options(VPNEvents_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(VPNEvents_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
