# The location list's stored values (sort option, cell kind, favourites, preferred location,
# unrestricted host record) on arbitrary JSON.
file(GLOB LOCATION_LISTS_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(LocationLists_fuzz ${CMAKE_CURRENT_LIST_DIR}/LocationListsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/LocationCellType.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/LocationSelectionConfig.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/PreferredLocation.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
          ${LOCATION_LISTS_CODING_SOURCES} ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET LocationLists_fuzz)
  target_include_directories(LocationLists_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/OVModels/generated)
  target_link_libraries(LocationLists_fuzz PRIVATE nlohmann_json::nlohmann_json)
  # The favourites' matching and the location value's functions are never called here; lld drops them.
  target_compile_options(LocationLists_fuzz PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(LocationLists_fuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
endif()
