# The location list's stored values (stored selection, sort option, cell kind, favourites,
# preferred location, unrestricted host record) on arbitrary JSON.
file(GLOB LOCATION_LISTS_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(LocationLists_fuzz ${CMAKE_CURRENT_LIST_DIR}/LocationListsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/ClusterSelectionStorable.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/LocationCellType.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/LocationSelectionConfig.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/PreferredLocation.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Utilities/TextOperations.cpp ${PROJECT_SOURCE_DIR}/src/OVModels/Utilities/Utf8.cpp
          ${LOCATION_LISTS_CODING_SOURCES} ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp)
if(TARGET LocationLists_fuzz)
  target_include_directories(LocationLists_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  # The selection's titles come from the string tables, which bring the platform layer.
  target_link_libraries(LocationLists_fuzz PRIVATE Localizations nlohmann_json::nlohmann_json PkgConfig::ICU)
  # The favourites' matching is never called here; lld drops it with the location value it needs.
  target_compile_options(LocationLists_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(LocationLists_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
