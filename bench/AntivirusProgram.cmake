# The antivirus program's resident memory: idle after setup and at its peak during each of five
# consecutive on-demand scans of a generated tree (the later peaks beside the first), driven through
# the app peer in a sandbox root like scripts/demo's.
# Needs root; prints a note and exits otherwise.
add_executable(AntivirusProgram_bench ${CMAKE_CURRENT_SOURCE_DIR}/AntivirusProgramBench.cpp)
target_include_directories(AntivirusProgram_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(AntivirusProgram_bench PRIVATE OpenSSL::Crypto ov_warnings)

# Where the harness (AntivirusProgramHarness.hpp) finds the program, the peer and the engine.
function(ov_antivirus_program_harness target)
  target_compile_definitions(${target} PRIVATE
    AVBENCH_PROGRAM="$<TARGET_FILE:com.orvanta.vuraviziz.macos.direct.Antivirus>"
    AVBENCH_PEER="$<TARGET_FILE:app-peer>"
    AVBENCH_ZVCORE="${PROJECT_BINARY_DIR}/tools/engine/signed/zvcore.dylib"
    AVBENCH_CLQFILE="${PROJECT_BINARY_DIR}/tools/cloudfile/signed/libclqfile.dylib"
    AVBENCH_SIGNATURES="${PROJECT_SOURCE_DIR}/tools/engine/tests/fixtures/signatures.vdf")
  add_dependencies(${target} com.orvanta.vuraviziz.macos.direct.Antivirus app-peer zvcore_signed clqfile_signed)
endfunction()
ov_antivirus_program_harness(AntivirusProgram_bench)
