/* A library that someone planted beside an installer, under the name of a
   system library. Loaded into a process, it leaves a mark: the file
   "<its own path>.loaded" holding the path of the program that loaded it.
   Of the functions of the libraries it stands for it has only the version
   functions, each failing: a program that reads a version through the
   planted copy gets nothing, which shows even where something else loaded
   the copy too (Wine's own user32 imports version.dll). A program that
   imports any other function from it fails to start. */
#include <windows.h>

#define FAILS(type, name, ...)                           \
    __declspec(dllexport) type WINAPI name(__VA_ARGS__); \
    type WINAPI name(__VA_ARGS__) { return 0; }

FAILS(DWORD, GetFileVersionInfoSizeA, LPCSTR a, LPDWORD b)
FAILS(DWORD, GetFileVersionInfoSizeW, LPCWSTR a, LPDWORD b)
FAILS(DWORD, GetFileVersionInfoSizeExW, DWORD a, LPCWSTR b, LPDWORD c)
FAILS(BOOL, GetFileVersionInfoA, LPCSTR a, DWORD b, DWORD c, LPVOID d)
FAILS(BOOL, GetFileVersionInfoW, LPCWSTR a, DWORD b, DWORD c, LPVOID d)
FAILS(BOOL, GetFileVersionInfoExW, DWORD a, LPCWSTR b, DWORD c, DWORD d, LPVOID e)
FAILS(BOOL, VerQueryValueA, LPCVOID a, LPCSTR b, LPVOID* c, PUINT d)
FAILS(BOOL, VerQueryValueW, LPCVOID a, LPCWSTR b, LPVOID* c, PUINT d)

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char mark[MAX_PATH + 16];
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    lstrcatA(mark, ".loaded");
    const DWORD program_length = GetModuleFileNameA(0, program, MAX_PATH);
    HANDLE file = CreateFileA(mark, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, program, program_length < MAX_PATH ? program_length : 0, &written, 0);
        CloseHandle(file);
    }
    return TRUE;
}
