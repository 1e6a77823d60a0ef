# The string-table parser and the formatter of localized texts.
ov_fuzzer(Localizations_fuzz ${CMAKE_CURRENT_LIST_DIR}/L10nStringsFuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/Localizations/StringsFile.cpp
          ${PROJECT_SOURCE_DIR}/src/Localizations/StringFormat.cpp
          ${PROJECT_SOURCE_DIR}/src/Platform/Text/Utf8.cpp)
if(TARGET Localizations_fuzz)
  target_include_directories(Localizations_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
