# The string-table parser and the formatter of localized texts.
ov_fuzzer(Localizations_fuzz ${CMAKE_CURRENT_LIST_DIR}/L10nStringsFuzz.cpp)
target_link_libraries(Localizations_fuzz PRIVATE Localizations)
