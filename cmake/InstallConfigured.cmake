# ov_install_configured(TEMPLATE file DESTINATION dir [RENAME name]): installs `file` with every
# @OV_PROGRAMS_FULL_DIR@ replaced by the folder the programs go to in this install, so units,
# entries and action files name the programs where they were installed: the prefix counts as given
# to `cmake --install --prefix`, not as it was when configuring. The template may be written by
# file(GENERATE); nothing else in it is touched.
function(ov_install_configured)
  cmake_parse_arguments(C "" "TEMPLATE;DESTINATION;RENAME" "" ${ARGN})
  if(NOT C_TEMPLATE OR NOT C_DESTINATION)
    message(FATAL_ERROR "ov_install_configured: TEMPLATE and DESTINATION are required")
  endif()
  keldro_refuse_install_of_test_build()
  if(C_RENAME)
    set(name ${C_RENAME})
  else()
    get_filename_component(name ${C_TEMPLATE} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
    set(programs "${CMAKE_INSTALL_LIBEXECDIR}/orvanta")
  else()
    set(programs "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/orvanta")
  endif()
  if(IS_ABSOLUTE "${C_DESTINATION}")
    set(destination "${C_DESTINATION}")
  else()
    set(destination "\${CMAKE_INSTALL_PREFIX}/${C_DESTINATION}")
  endif()
  # Each install fills its own copy, so two installs at once (another prefix, another DESTDIR)
  # never read each other's half-written file.
  install(CODE "
    file(READ \"${C_TEMPLATE}\" ov_text)
    string(REPLACE \"@OV_PROGRAMS_FULL_DIR@\" \"${programs}\" ov_text \"\${ov_text}\")
    string(RANDOM LENGTH 16 ov_stage)
    set(ov_stage \"${CMAKE_CURRENT_BINARY_DIR}/installed/\${ov_stage}\")
    file(WRITE \"\${ov_stage}/${name}\" \"\${ov_text}\")
    file(INSTALL DESTINATION \"${destination}\" TYPE FILE FILES \"\${ov_stage}/${name}\")
    file(REMOVE_RECURSE \"\${ov_stage}\")")
endfunction()
