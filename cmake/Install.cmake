# The installed layout (FHS paths under CMAKE_INSTALL_PREFIX; DESTDIR honoured):
#   <libexecdir>/orvanta/<folder>/<program>, Info.json, Resources/   one folder per program (its bundle)
#   <libdir>/orvanta/                                                the engine-side shared libraries
#   <systemd unit dir>, <sysusers.d>, <tmpfiles.d>                   units and the trust model's group and folders
# The build tree mirrors the bundle part: every program finds its Resources beside it there too.
include(GNUInstallDirs)

set(OV_PROGRAMS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/orvanta)
set(OV_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/orvanta)
set(OV_LOCALIZATIONS_BUNDLE ${PROJECT_SOURCE_DIR}/src/Localizations/Resources/Localizations_Localizations.bundle)
# Read from the top of the resource folder (the resources bundle), not from the strings bundle.
set(OV_COUNTRY_CODE_TABLE ${PROJECT_SOURCE_DIR}/src/OVModels/Resources/ISO3166_alpha1_to_alpha2.json)
# Where systemd looks for units, users and temporary files of packages (not /etc: that is the admin's).
set(OV_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "systemd system units, relative to the prefix")
set(OV_SYSUSERS_DIR lib/sysusers.d CACHE STRING "sysusers.d entries, relative to the prefix")
set(OV_TMPFILES_DIR lib/tmpfiles.d CACHE STRING "tmpfiles.d entries, relative to the prefix")
# Programs (the file-manager extension and the main application) that run setgid orvanta.
set_property(GLOBAL PROPERTY OV_SETGID_PROGRAMS "")
set_property(GLOBAL PROPERTY OV_INSTALLED_PROGRAMS "")

# ov_program(target FOLDER name [INFO file] [RESOURCES folder] [SETGID]): the program's bundle.
# Build tree: Resources/Localizations_Localizations.bundle and the country-code table (plus the
# program's own RESOURCES) beside
# the program, refreshed whenever a table changes. Install: the program, INFO as Info.json (the
# build tree's Info.json when no INFO is given) and the same Resources in <libexecdir>/orvanta/<name>.
function(ov_program target)
  cmake_parse_arguments(P "SETGID" "FOLDER;INFO;RESOURCES" "" ${ARGN})
  if(NOT P_FOLDER)
    message(FATAL_ERROR "ov_program(${target}): FOLDER is required")
  endif()
  set(destination ${OV_PROGRAMS_DIR}/${P_FOLDER})
  keldro_refuse_install_of_test_build()

  file(GLOB_RECURSE tables CONFIGURE_DEPENDS ${OV_LOCALIZATIONS_BUNDLE}/*)
  list(APPEND tables ${OV_COUNTRY_CODE_TABLE})
  set(copy_own)
  if(P_RESOURCES)
    file(GLOB_RECURSE own CONFIGURE_DEPENDS ${P_RESOURCES}/*)
    list(APPEND tables ${own})
    set(copy_own COMMAND ${CMAKE_COMMAND} -E copy_directory ${P_RESOURCES} ${CMAKE_CURRENT_BINARY_DIR}/Resources)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_CURRENT_BINARY_DIR}/Resources/Localizations_Localizations.bundle
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${OV_LOCALIZATIONS_BUNDLE}
            ${CMAKE_CURRENT_BINARY_DIR}/Resources/Localizations_Localizations.bundle
    COMMAND ${CMAKE_COMMAND} -E copy ${OV_COUNTRY_CODE_TABLE} ${CMAKE_CURRENT_BINARY_DIR}/Resources/
    ${copy_own}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${tables}
    COMMENT "Resources beside ${target}")
  add_custom_target(${target}_resources ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_resources)

  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  if(P_INFO)
    install(FILES ${P_INFO} DESTINATION ${destination} RENAME Info.json)
  else()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Info.json DESTINATION ${destination})
  endif()
  install(DIRECTORY ${OV_LOCALIZATIONS_BUNDLE} DESTINATION ${destination}/Resources)
  install(FILES ${OV_COUNTRY_CODE_TABLE} DESTINATION ${destination}/Resources)
  if(P_RESOURCES)
    install(DIRECTORY ${P_RESOURCES}/ DESTINATION ${destination}/Resources)
  endif()
  set(installed ${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvanta/${P_FOLDER}/$<TARGET_FILE_NAME:${target}>)
  set_property(GLOBAL APPEND PROPERTY OV_INSTALLED_PROGRAMS ${target})
  if(P_SETGID)
    set_property(GLOBAL APPEND PROPERTY OV_SETGID_PROGRAMS ${installed})
  endif()
  # Shared libraries of ours sit in <libdir>/orvanta, found relative to the program so that a
  # DESTDIR tree runs as installed. Setgid programs link none and get no search path at all.
  if(P_SETGID)
    return()
  endif()
  file(RELATIVE_PATH to_libs ${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvanta/${P_FOLDER} ${CMAKE_INSTALL_FULL_LIBDIR}/orvanta)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libs}")
endfunction()

# ov_install_library(target): an engine-side shared library, installed where the programs look.
function(ov_install_library target)
  keldro_refuse_install_of_test_build()
  install(TARGETS ${target} LIBRARY DESTINATION ${OV_PRIVATE_LIBDIR})
endfunction()
