# The application's link parsers on arbitrary text: the URL split, every parser, and the
# property that what a parser accepts builds a link that parses back to the same value.
ov_fuzzer(DeepLinks_fuzz ${CMAKE_CURRENT_LIST_DIR}/DeepLinksFuzz.cpp)
target_link_libraries(DeepLinks_fuzz PRIVATE ov_fuzz_models)
