# The application's link parsers on arbitrary text: the URL split, every parser, and the
# property that what a parser accepts builds a link that parses back to the same value.
set(DEEPLINKS_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/URL.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/DeepLinkError.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/WidgetParameters.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/HomeWidgetParameters.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/SimpleLinks.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/AppLink.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/WebLink.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/AutomationLinks.cpp
  ${PROJECT_SOURCE_DIR}/src/OVModels/DeepLinks/IncomingURL.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp
  ${PROJECT_SOURCE_DIR}/src/Platform/Text/PercentEncoding.cpp
  ${PROJECT_SOURCE_DIR}/src/Support/UUID.cpp)
ov_fuzzer(DeepLinks_fuzz ${CMAKE_CURRENT_LIST_DIR}/DeepLinksFuzz.cpp ${DEEPLINKS_FUZZ_SOURCES})
if(TARGET DeepLinks_fuzz)
  target_include_directories(DeepLinks_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
