# The in-process fuzzer of the stub's data-block loading and script execution,
# built in the Windows trees and run under Wine (see docs/robustness.md).
add_executable(stub_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/stub_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stub_fuzz_guard.cpp
    ${CMAKE_SOURCE_DIR}/decoder/alloc_win.cpp)
target_include_directories(stub_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(stub_fuzz PRIVATE qm_runtime qm_builder)
target_link_options(stub_fuzz PRIVATE -static)
# The main thread's stack is the stub's (2 MiB reserved), so that the limit
# on nested calls is tried against the stack the stub really has.
target_link_options(stub_fuzz PRIVATE -Wl,--stack,0x200000)
qm_warnings(stub_fuzz)

# A short run with a fixed seed, after the saved inputs (every fault the
# fuzzer found, kept as a regression case) have been replayed.
qm_wine_emulator(stub_fuzz 180)
file(GLOB stub_fuzz_inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/stub_inputs/*.qmfz)
set(stub_fuzz_replays "")
foreach(input ${stub_fuzz_inputs})
    string(REPLACE "/" "\\" input_win "Z:${input}")
    list(APPEND stub_fuzz_replays --replay ${input_win})
endforeach()
string(REPLACE "/" "\\" out_win "Z:${CMAKE_BINARY_DIR}")
add_test(NAME stub_fuzz_smoke COMMAND stub_fuzz --seed 1 --seconds 8 --out ${out_win} ${stub_fuzz_replays})
set_tests_properties(stub_fuzz_smoke PROPERTIES FIXTURES_REQUIRED wine
    PASS_REGULAR_EXPRESSION "crashes 0, hangs 0" FAIL_REGULAR_EXPRESSION "CRASH|HANG")
