// Libraries loaded by name from the system folder only.
#include "fs/system_libraries.h"

// Set once the process's search is limited to the system folder.
static int search_restricted;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD);

void restrict_library_search() {
    SetDefaultDllDirectoriesFunction restrict_to = (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    search_restricted = restrict_to && restrict_to(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE load_system_library(const char* name) {
    char path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    path[length] = '\\';
    lstrcpyA(path + length + 1, name);
    return LoadLibraryA(path);
}

HMODULE load_common_controls() {
    static const char name[] = "comctl32.dll";
    return search_restricted ? LoadLibraryA(name) : load_system_library(name);
}
