# The antivirus records decoded from IPC payloads.
file(GLOB AVRECORDS_CODING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Support/Coding/*.cpp)
ov_fuzzer(OVAVModels_fuzz ${CMAKE_CURRENT_LIST_DIR}/AVRecordsFuzz.cpp ${AVRECORDS_CODING_SOURCES}
          ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp ${PROJECT_SOURCE_DIR}/src/Platform/Foundation/Date.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/ScanType.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/AntivirusEnumerations.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/QuarantineFileData.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/UserListRecords.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/RecordListCoding.cpp
          ${PROJECT_SOURCE_DIR}/src/OVAVModels/AVScanTime.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Settings/SettingsTypeName.cpp
          ${PROJECT_SOURCE_DIR}/src/OVModels/Coding/KeyedCase.cpp)
if(TARGET OVAVModels_fuzz)
  target_include_directories(OVAVModels_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(OVAVModels_fuzz PRIVATE nlohmann_json::nlohmann_json)
endif()
