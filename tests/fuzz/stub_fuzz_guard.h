// The fence around the in-process fuzzer of the stub's engine: the platform
// calls that the engine makes through this program's import table are
// replaced, so that a mutated script can neither block on a message box nor
// reach anything outside one scratch folder.
//
// - MessageBoxA is answered at once, with one of the buttons that the style
//   offers (chosen by the fuzzer's generator, so that runs repeat).
// - Calls that write, delete, rename or create files (and the unpack cache's
//   temporary file) are let through only for paths inside the scratch folder.
// - Calls that reach outside the process are refused as the platform refuses
//   a call: starting programs, the shell, loading libraries, shortcuts through
//   COM, the shell's file copy, registry writes and deletions, restarting the
//   machine, and messages or window changes for windows of other processes.
// - Sleep is shortened to at most a few milliseconds.
//
// The product stub is not touched: only this program's own import table is
// rewritten, once at start.
#pragma once

#include <windows.h>

#include <cstdint>

namespace stub_fuzz {

// Installs the replacements; `scratch` is the full path of the folder that
// writes may reach.
bool install_guard(const char* scratch);

// The answers of the next message boxes come from this generator state.
void set_answer_seed(uint32_t seed);

// What the guard saw since the last reset (per iteration).
struct GuardCounts {
    uint32_t message_boxes;
    uint32_t refused;  // calls refused because they reached outside
};
GuardCounts guard_counts();
void reset_guard_counts();

// The platform's own CreateFileA and WriteFile, for the fuzzer's own files
// outside the scratch folder (saved inputs, reports).
HANDLE real_create_file(const char* path, DWORD access, DWORD disposition);

}  // namespace stub_fuzz
