# Version text, the version's JSON and the migrator's stored dictionary on arbitrary input.
file(GLOB SEMVER_FUZZ_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(SemanticVersion_fuzz ${CMAKE_CURRENT_LIST_DIR}/SemanticVersionFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Version/OVSemanticVersion.cpp
          ${SEMVER_FUZZ_CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET SemanticVersion_fuzz)
  target_include_directories(SemanticVersion_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(SemanticVersion_fuzz PRIVATE nlohmann_json::nlohmann_json PkgConfig::ICU)
endif()
