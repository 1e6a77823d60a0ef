# The tunnel-provider messages, plug-in requests and replies and dynamic-IP settings on arbitrary input.
file(GLOB VPNCONFIG_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(VPNConfiguration_fuzz ${CMAKE_CURRENT_LIST_DIR}/VPNConfigurationFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/TunnelProviderMessage.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/OVVPNAppPlugInCommunication.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/VPN/IDACSettings.cpp ${VPNCONFIG_FUZZ_CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET VPNConfiguration_fuzz)
  target_include_directories(VPNConfiguration_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(VPNConfiguration_fuzz PRIVATE nlohmann_json::nlohmann_json)
endif()
