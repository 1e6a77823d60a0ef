# The tunnel-provider messages, plug-in requests and replies, server record, automatic-protocol
# try, dynamic-IP settings, options text and provider-configuration dictionary on arbitrary input.
file(GLOB VPNCONFIG_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp
     ${PROJECT_SOURCE_DIR}/src/Platform/Dispatch/*.cpp)
ov_fuzzer(VPNConfiguration_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNConfigurationFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/TunnelProviderMessage.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNAppPlugInCommunication.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/IDACSettings.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/VPNServerData.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNProviderConfiguration.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNProtocol.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPNConfiguration/AutomaticProtocol.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/OVCluster.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
          ${PROJECT_SOURCE_DIR}/src/BundleUtils/BundleIdentity.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Bundle/Bundle.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/UserDefaults/PropertyListValue.cpp ${VPNCONFIG_FUZZ_CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET VPNConfiguration_fuzz)
  target_include_directories(VPNConfiguration_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(VPNConfiguration_fuzz PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  # The cluster and protocol sources carry functions this target never calls (locale choice,
  # build constants); dropping unused sections keeps their libraries out.
  target_compile_options(VPNConfiguration_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(VPNConfiguration_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
