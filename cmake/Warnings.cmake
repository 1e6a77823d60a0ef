# One warning set for every target of ours; CI adds -Werror.
add_library(ov_warnings INTERFACE)
target_compile_options(ov_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
if(OV_WERROR)
  target_compile_options(ov_warnings INTERFACE -Werror)
endif()
