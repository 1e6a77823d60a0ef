# The backend's location and dedicated-IP records and the widget's location record on arbitrary
# JSON, with the property that what decodes encodes to JSON that decodes back to the same JSON.
file(GLOB LOCATION_RECORDS_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
set(LOCATION_RECORDS_FUZZ_SOURCES
  ${LOCATION_RECORDS_CODING_SOURCES}
  ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/OVAPICluster.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/DedicatedIPRecords.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/ServerLocations/WidgetCluster.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
  ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
ov_fuzzer(LocationRecords_fuzz ${CMAKE_CURRENT_LIST_DIR}/LocationRecordsFuzz.cpp ${LOCATION_RECORDS_FUZZ_SOURCES})
if(TARGET LocationRecords_fuzz)
  target_include_directories(LocationRecords_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(LocationRecords_fuzz PRIVATE nlohmann_json::nlohmann_json)
endif()
