# Every decoder of the analytics, diagnostics and feature records on arbitrary JSON. Only the
# decoders are reached; lld drops the rest of these files (texts, stored objects) with what it
# needs.
file(GLOB FEATURES_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
set(FEATURES_FUZZ_MODELS ${PROJECT_SOURCE_DIR}/src/OVModels)
ov_fuzzer(FeaturesAnalytics_fuzz ${CMAKE_CURRENT_LIST_DIR}/FeaturesAnalyticsFuzz.cpp
          ${FEATURES_FUZZ_MODELS}/Analytics/ConnectionEventSource.cpp
          ${FEATURES_FUZZ_MODELS}/Analytics/ConnectivityTestResult.cpp
          ${FEATURES_FUZZ_MODELS}/Analytics/DeviceReports.cpp
          ${FEATURES_FUZZ_MODELS}/Analytics/GoogleAnalyticsParameters.cpp
          ${FEATURES_FUZZ_MODELS}/Analytics/PersistentAnalyticsEvent.cpp
          ${FEATURES_FUZZ_MODELS}/Features/SplitTunnelRecords.cpp
          ${FEATURES_FUZZ_MODELS}/Features/AutoConnectToSelection.cpp
          ${FEATURES_FUZZ_MODELS}/ServerLocations/ClusterSelectionStorable.cpp
          ${FEATURES_FUZZ_MODELS}/ServerLocations/LocationCellType.cpp
          ${FEATURES_FUZZ_MODELS}/ServerLocations/ClusterListEnums.cpp
          ${FEATURES_FUZZ_MODELS}/Utilities/TextOperations.cpp
          ${FEATURES_FUZZ_MODELS}/Features/NetworkProfile.cpp
          ${FEATURES_FUZZ_MODELS}/Features/ManualConnectionData.cpp
          ${FEATURES_FUZZ_MODELS}/Features/OVIP2GeoInfo.cpp
          ${FEATURES_FUZZ_MODELS}/Features/WebContentBlockerRecords.cpp
          ${FEATURES_FUZZ_MODELS}/Features/DNSProxyTunnelProviderMessage.cpp
          ${FEATURES_FUZZ_MODELS}/Features/PushNotificationCategory.cpp
          ${FEATURES_FUZZ_MODELS}/VPN/OVVPNAppPlugInCommunication.cpp
          ${FEATURES_FUZZ_MODELS}/VPN/ProviderConfigurationKeys.cpp
          ${FEATURES_FUZZ_MODELS}/VPN/OVVPNProtocol.cpp
          ${FEATURES_FUZZ_MODELS}/Coding/KeyedCase.cpp
          ${FEATURES_FUZZ_MODELS}/Localization/LocalizedStrings.cpp
          ${FEATURES_FUZZ_MODELS}/Settings/SettingsTypeName.cpp
          ${FEATURES_FUZZ_CODING_SOURCES} ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp)
if(TARGET FeaturesAnalytics_fuzz)
  target_include_directories(FeaturesAnalytics_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_BINARY_DIR}/src/OVModels/generated ${PROJECT_BINARY_DIR}/src/Localizations/generated)
  target_link_libraries(FeaturesAnalytics_fuzz PRIVATE Localizations Platform nlohmann_json::nlohmann_json PkgConfig::ICU)
  target_compile_options(FeaturesAnalytics_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(FeaturesAnalytics_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
