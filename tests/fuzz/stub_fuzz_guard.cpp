/*
 * Confines an engine running in this process by rewriting the program's import table so chosen
 * Windows calls reach the replacements here. install_guard trims and records the scratch folder,
 * then fence swaps each import slot and keeps the platform pointer in `real`, which the guarded
 * versions call when they allow a request. File calls pass only when the resolved path lies inside
 * the scratch folder, and window calls only for this process's own windows. Process, shell, COM,
 * registry and shutdown calls are always refused, and each refusal bumps the shared counts.
 * Message boxes get answers from a seeded xorshift, so a run repeats for a given seed.
 */
#include "tests/fuzz/stub_fuzz_guard.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace stub_fuzz {
namespace {

// Set by install_guard with trailing backslashes stripped; scratch_length is its length and marks
// where inside_scratch looks for the boundary character.
char scratch_dir[MAX_PATH];
size_t scratch_length = 0;
// Xorshift state. Zero would stay zero forever, so set_answer_seed turns a zero seed into 1.
uint32_t answer_state = 1;
// Filled by the guards, copied out by guard_counts and cleared by reset_guard_counts.
GuardCounts counts{};

// The platform functions, as they were in the import table.
struct Originals {
    // Each field stays null until fence stores either the replaced import slot or, for a call the
    // program does not import, the export looked up in the already loaded DLL.
    decltype(&CreateFileA) create_file;
    decltype(&DeleteFileA) delete_file;
    decltype(&RemoveDirectoryA) remove_directory;
    decltype(&CreateDirectoryA) create_directory;
    decltype(&MoveFileA) move_file;
    decltype(&CopyFileA) copy_file;
    decltype(&SetFileAttributesA) set_file_attributes;
    decltype(&GetTempFileNameA) get_temp_file_name;
    decltype(&WritePrivateProfileStringA) write_profile_string;
    decltype(&Sleep) sleep;
    decltype(&LoadLibraryA) load_library;
    decltype(&GetProcAddress) get_proc_address;
    decltype(&SendMessageA) send_message;
    decltype(&SetWindowLongA) set_window_long;
} real{};

// Xorshift32 with shifts 13, 17 and 5: a nonzero state never becomes zero and cycles through every
// nonzero 32-bit value.
uint32_t next_answer() {
    answer_state ^= answer_state << 13;
    answer_state ^= answer_state >> 17;
    answer_state ^= answer_state << 5;
    return answer_state;
}

// Returns FALSE so BOOL guards can return it directly; callers with other return types either
// discard it or pass it on as 0, their own failure value.
BOOL refuse(DWORD error) {
    ++counts.refused;
    SetLastError(error);
    return FALSE;
}

// The full form of `path` lies inside the scratch folder. Device names, UNC
// paths and anything that does not resolve are outside.
bool inside_scratch(const char* path) {
    if (!path || !*path) return false;
    char full[2 * MAX_PATH];
    // Relative parts and ".." are resolved against the current folder first, so "scratch\..\x" is
    // judged by where it lands. When the buffer is too small the call returns the size it needs,
    // which the n >= sizeof(full) test rejects.
    const DWORD n = GetFullPathNameA(path, sizeof(full), full, nullptr);
    // A leading backslash in the full form means a UNC or "\\.\" device path.
    if (n == 0 || n >= sizeof(full) || full[0] == '\\') return false;
    if (_strnicmp(full, scratch_dir, scratch_length) != 0) return false;
    // The prefix test alone would accept a sibling: with scratch "C:\s", "C:\s" and "C:\s\a" pass,
    // but "C:\sx" fails here. The comparison ignores case.
    return full[scratch_length] == '\\' || full[scratch_length] == 0;
}

// Reads a text the way the platform call would, so that a bad pointer from
// the engine faults here as it would there.
size_t touch(const char* text) { return text ? strlen(text) : 0; }

// Each button the style offers can come back. Rows for styles with fewer than three buttons repeat
// one of them, so every draw is a valid answer.
int WINAPI answer_message_box(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    ++counts.message_boxes;
    touch(text);
    touch(caption);
    static const int choices[][3] = {
        {IDOK, IDOK, IDOK},              // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},      // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},    // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},         // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},             // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},   // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
    };
    // Example: MB_YESNO has kind 4, and a draw with next_answer() % 3 == 2 returns IDNO.
    const UINT kind = style & MB_TYPEMASK;
    if (kind >= sizeof(choices) / sizeof(choices[0])) return 0;  // the platform refuses the style
    return choices[kind][next_answer() % 3];
}

HANDLE WINAPI guarded_create_file(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file) {
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null, so refuse's FALSE is
    // dropped here.
    if (!inside_scratch(path)) {
        refuse(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return real.create_file(path, access, share, security, disposition, flags, template_file);
}

BOOL WINAPI guarded_delete_file(LPCSTR path) {
    return inside_scratch(path) ? real.delete_file(path) : refuse(ERROR_ACCESS_DENIED);
}

BOOL WINAPI guarded_remove_directory(LPCSTR path) {
    return inside_scratch(path) ? real.remove_directory(path) : refuse(ERROR_ACCESS_DENIED);
}

// The levels above the scratch folder exist already: the platform's answer
// for them, which creates nothing, is given as it is.
BOOL WINAPI guarded_create_directory(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    if (inside_scratch(path)) return real.create_directory(path, security);
    // The ALREADY_EXISTS answer is not counted as a refusal; a caller creating each level of a
    // path, such as "C:\" before "C:\s", can carry on.
    if (path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return refuse(ERROR_ACCESS_DENIED);
}

BOOL WINAPI guarded_move_file(LPCSTR from, LPCSTR to) {
    return inside_scratch(from) && inside_scratch(to) ? real.move_file(from, to) : refuse(ERROR_ACCESS_DENIED);
}

// Reached through GetProcAddress only. A delete at restart (no target) or a
// rename at restart would be carried out by the next start of the prefix:
// refused outside the scratch folder like the rest.
BOOL WINAPI guarded_move_file_ex(LPCSTR from, LPCSTR to, DWORD flags) {
    // A null target is a delete at restart, so only the source is checked. The call goes straight
    // to MoveFileExA, not through `real`.
    if (!inside_scratch(from) || (to && !inside_scratch(to))) return refuse(ERROR_ACCESS_DENIED);
    return MoveFileExA(from, to, flags);
}

BOOL WINAPI guarded_copy_file(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
    // Only the destination is written, so only it is checked; the source may be read from
    // anywhere.
    return inside_scratch(to) ? real.copy_file(from, to, fail_if_exists) : refuse(ERROR_ACCESS_DENIED);
}

BOOL WINAPI guarded_set_file_attributes(LPCSTR path, DWORD attributes) {
    return inside_scratch(path) ? real.set_file_attributes(path, attributes) : refuse(ERROR_ACCESS_DENIED);
}

UINT WINAPI guarded_get_temp_file_name(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR out) {
    // refuse's FALSE is 0, which is the failure value of GetTempFileNameA.
    if (!inside_scratch(dir)) return refuse(ERROR_ACCESS_DENIED);
    return real.get_temp_file_name(dir, prefix, unique, out);
}

// A file name without a folder goes to the Windows folder: outside.
BOOL WINAPI guarded_write_profile_string(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    // Only a backslash counts as a folder, so "a.ini" and "scratch/a.ini" are both refused.
    if (!file || !strchr(file, '\\') || !inside_scratch(file)) return refuse(ERROR_ACCESS_DENIED);
    return real.write_profile_string(section, key, value, file);
}

// Caps each wait at 2 ms: Sleep(1000) waits 2 ms, while Sleep(0) and Sleep(1) pass through
// unchanged.
void WINAPI short_sleep(DWORD ms) { real.sleep(ms < 2 ? ms : 2); }

// Only the system's own kernel32 (for the rename at restart) is handed out.
HMODULE WINAPI guarded_load_library(LPCSTR name) {
    // Returns the handle of the kernel32 already loaded, so nothing is loaded. The match is exact,
    // so "kernel32" without the extension is refused with null.
    if (name && lstrcmpiA(name, "kernel32.dll") == 0) return GetModuleHandleA("kernel32.dll");
    refuse(ERROR_ACCESS_DENIED);
    return nullptr;
}

FARPROC WINAPI guarded_get_proc_address(HMODULE module, LPCSTR name) {
    // Values below 0x10000 are ordinals, not pointers, and the shift keeps strcmp away from them.
    // Only a lookup by the name MoveFileExA is redirected.
    if (((ULONG_PTR)name >> 16) && strcmp(name, "MoveFileExA") == 0) return (FARPROC)(void*)guarded_move_file_ex;
    return real.get_proc_address(module, name);
}

// GetWindowThreadProcessId returns 0 on failure, which also makes the window count as foreign.
bool own_window(HWND window) {
    DWORD process = 0;
    return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) &&
           process == GetCurrentProcessId();
}

LRESULT WINAPI guarded_send_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (!own_window(window)) {
        refuse(ERROR_ACCESS_DENIED);
        return 0;
    }
    return real.send_message(window, message, w, l);
}

LONG WINAPI guarded_set_window_long(HWND window, int index, LONG value) {
    if (!own_window(window)) return refuse(ERROR_ACCESS_DENIED);
    return real.set_window_long(window, index, value);
}

BOOL WINAPI refused_create_process(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                   LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION) {
    return refuse(ERROR_ACCESS_DENIED);
}

HINSTANCE WINAPI refused_shell_execute(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT) {
    refuse(ERROR_ACCESS_DENIED);
    // ShellExecuteA signals failure with values of 32 or less; SE_ERR_ACCESSDENIED is one of them.
    return (HINSTANCE)SE_ERR_ACCESSDENIED;
}

int WINAPI refused_file_operation(LPSHFILEOPSTRUCTA) {
    refuse(ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
}

BOOL WINAPI refused_exit_windows(UINT, DWORD) { return refuse(ERROR_PRIVILEGE_NOT_HELD); }

// COM reports failure through the HRESULT, so no last error is set. The out pointer is cleared so
// the caller never reads a stale value.
HRESULT WINAPI refused_co_create(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    ++counts.refused;
    if (out) *out = nullptr;
    return REGDB_E_CLASSNOTREG;
}

// Registry calls return their error code directly, so these skip refuse and count by hand.
LONG WINAPI refused_reg_create_key(HKEY, LPCSTR, PHKEY key) {
    ++counts.refused;
    if (key) *key = nullptr;
    return ERROR_ACCESS_DENIED;
}

LONG WINAPI refused_reg_set_value(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD) {
    ++counts.refused;
    return ERROR_ACCESS_DENIED;
}

LONG WINAPI refused_reg_delete(HKEY, LPCSTR) {
    ++counts.refused;
    return ERROR_ACCESS_DENIED;
}

// Replaces every import of `name` from `dll` in this program; the first
// original goes to `original` when given. Returns the number replaced.
int patch_import(const char* dll, const char* name, void* replacement, void** original) {
    // Walks the import directory of the main executable. The descriptor list ends at an entry
    // whose Name is 0.
    uint8_t* base = (uint8_t*)GetModuleHandleA(nullptr);
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    for (auto* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA((const char*)(base + d->Name), dll) != 0) continue;
        // Names come from OriginalFirstThunk when present, since FirstThunk holds the resolved
        // addresses that calls jump through; both arrays advance together.
        auto* names = (const IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // Ordinal imports carry no name to compare, so they are left as they are.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)by_name->Name, name) != 0) continue;
            DWORD old = 0;
            // The import slot may be read-only, so it is made writable for the single pointer and
            // its old protection restored afterwards.
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            // Only the first slot found provides the original; later matches are still replaced.
            if (original && !*original) *original = (void*)slots->u1.Function;
            slots->u1.Function = (ULONG_PTR)replacement;
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
            ++patched;
        }
    }
    return patched;
}

// A call that this program does not import cannot be reached through its
// import table: nothing to replace then. GetProcAddress is fenced for the one
// call that the engine looks up by name.
template <typename F>
bool fence(const char* dll, const char* name, void* replacement, F* original) {
    void* saved = nullptr;
    patch_import(dll, name, replacement, &saved);
    // Always returns true, so the ok chain in install_guard never turns false.
    if (original) *original = saved ? (F)saved : (F)(void*)GetProcAddress(GetModuleHandleA(dll), name);
    return true;
}

}  // namespace

bool install_guard(const char* scratch) {
    // lstrcpynA cuts the path to MAX_PATH - 1 characters.
    lstrcpynA(scratch_dir, scratch, sizeof(scratch_dir));
    // Trailing backslashes are then stripped, so "C:\s\\" becomes "C:\s" with length 4, and
    // inside_scratch can test the character right after the prefix.
    scratch_length = strlen(scratch_dir);
    while (scratch_length && scratch_dir[scratch_length - 1] == '\\') scratch_dir[--scratch_length] = 0;
    using Nothing = void*;
    // Passed for calls whose platform version is never needed, so fence stores nothing for them.
    Nothing* none = nullptr;
    bool ok = true;
    ok &= fence("user32.dll", "MessageBoxA", (void*)answer_message_box, none);
    ok &= fence("kernel32.dll", "CreateFileA", (void*)guarded_create_file, &real.create_file);
    ok &= fence("kernel32.dll", "DeleteFileA", (void*)guarded_delete_file, &real.delete_file);
    ok &= fence("kernel32.dll", "RemoveDirectoryA", (void*)guarded_remove_directory, &real.remove_directory);
    ok &= fence("kernel32.dll", "CreateDirectoryA", (void*)guarded_create_directory, &real.create_directory);
    ok &= fence("kernel32.dll", "MoveFileA", (void*)guarded_move_file, &real.move_file);
    ok &= fence("kernel32.dll", "CopyFileA", (void*)guarded_copy_file, &real.copy_file);
    ok &= fence("kernel32.dll", "SetFileAttributesA", (void*)guarded_set_file_attributes, &real.set_file_attributes);
    ok &= fence("kernel32.dll", "GetTempFileNameA", (void*)guarded_get_temp_file_name, &real.get_temp_file_name);
    ok &= fence("kernel32.dll", "WritePrivateProfileStringA", (void*)guarded_write_profile_string,
                &real.write_profile_string);
    ok &= fence("kernel32.dll", "Sleep", (void*)short_sleep, &real.sleep);
    ok &= fence("kernel32.dll", "LoadLibraryA", (void*)guarded_load_library, &real.load_library);
    ok &= fence("kernel32.dll", "GetProcAddress", (void*)guarded_get_proc_address, &real.get_proc_address);
    ok &= fence("kernel32.dll", "CreateProcessA", (void*)refused_create_process, none);
    ok &= fence("user32.dll", "SendMessageA", (void*)guarded_send_message, &real.send_message);
    ok &= fence("user32.dll", "SetWindowLongA", (void*)guarded_set_window_long, &real.set_window_long);
    ok &= fence("user32.dll", "ExitWindowsEx", (void*)refused_exit_windows, none);
    ok &= fence("shell32.dll", "ShellExecuteA", (void*)refused_shell_execute, none);
    ok &= fence("shell32.dll", "SHFileOperationA", (void*)refused_file_operation, none);
    ok &= fence("ole32.dll", "CoCreateInstance", (void*)refused_co_create, none);
    ok &= fence("advapi32.dll", "RegCreateKeyA", (void*)refused_reg_create_key, none);
    ok &= fence("advapi32.dll", "RegSetValueExA", (void*)refused_reg_set_value, none);
    ok &= fence("advapi32.dll", "RegDeleteKeyA", (void*)refused_reg_delete, none);
    // Both delete calls share one replacement because their signatures match.
    ok &= fence("advapi32.dll", "RegDeleteValueA", (void*)refused_reg_delete, none);
    return ok;
}

void set_answer_seed(uint32_t seed) { answer_state = seed ? seed : 1; }

GuardCounts guard_counts() { return counts; }
void reset_guard_counts() { counts = GuardCounts{}; }

// Creates files for the harness through the platform call, with no scratch check. Before
// install_guard runs, `real` is empty and CreateFileA is used directly.
HANDLE real_create_file(const char* path, DWORD access, DWORD disposition) {
    auto create = real.create_file ? real.create_file : &CreateFileA;
    return create(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace stub_fuzz
