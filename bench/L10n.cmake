# The string lookup beside GNU gettext (dgettext over a .mo made by msgfmt from our German table).
find_program(L10N_BENCH_MSGFMT msgfmt)
if(L10N_BENCH_MSGFMT)
  add_executable(L10n_bench ${CMAKE_CURRENT_SOURCE_DIR}/L10nBench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/SideBySide.cpp)
  target_include_directories(L10n_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(L10n_bench PRIVATE Localizations benchmark::benchmark ov_warnings)
  target_compile_definitions(L10n_bench PRIVATE
    L10N_BENCH_BUNDLE="${PROJECT_SOURCE_DIR}/src/Localizations/Resources/Localizations_Localizations.bundle"
    L10N_BENCH_MSGFMT="${L10N_BENCH_MSGFMT}")
else()
  message(STATUS "msgfmt not found (package gettext): L10n_bench is not built")
endif()
