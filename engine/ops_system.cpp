// Instructions that reach outside the engine: questions to the user, programs,
// libraries, windows and the system.
#include "engine/ops_system.h"

#include <windows.h>
#include <shellapi.h>
#include <ole2.h>

#include "engine/engine.h"
#include "engine/status.h"
#include "engine/varslots.h"
#include "fs/process.h"
#include "fs/shortcut.h"
#include "ui/message_box.h"

// Shows the expanded text with the entry's style and jumps on the button
// pressed: the first target for the identifier in the low half of p2, the
// second for the one in its high half.
int32_t op_message_box(const ScriptEntry* entry) {
    char* text = param_buffers[0];
    expand_param(text, entry->p1);
    const int button = installer_message_box(text, (UINT)entry->p0);
    if (button == 0) {
        ++error_count;
        return 0;
    }
    if (button == (entry->p2 & 0xFFFF)) return entry->p3;
    if (button == (entry->p2 >> 16)) return entry->p4;
    return 0;
}

// The first directory remembered is deleted with its contents at exit; later
// ones are ignored.
int32_t op_remember_temp_directory(const ScriptEntry*) {
    if (!temp_directory[0]) lstrcpynA(temp_directory, var_slot(VAR_USER_FIRST), sizeof(temp_directory));
    return 0;
}

// Shows or hides the details list (show command p0) and the show-details
// button (p1) of the install-files page, once that page exists.
int32_t op_show_details(const ScriptEntry* entry) {
    if (details_button) ShowWindow(details_button, entry->p1);
    if (detail_list) ShowWindow(detail_list, entry->p0);
    return 0;
}

// Opens a file or a program through the shell (p0 verb, p1 file, p2
// parameters; empty verb and parameters for none) in OutputDir.
int32_t op_shell_execute(const ScriptEntry* entry) {
    char* verb = param_buffers[0];
    char* file = param_buffers[1];
    char* parameters = param_buffers[2];
    expand_param(verb, entry->p0);
    expand_param(file, entry->p1);
    expand_param(parameters, entry->p2);
    char* line = param_buffers[3];
    wsprintfA(line, "%s %s", verb, file);
    log_line_lang(LS_LOG_SHELL_EXECUTE, line);
    const HINSTANCE result = ShellExecuteA(current_main_window, verb[0] ? verb : 0, file,
                                           parameters[0] ? parameters : 0, var_slot(VAR_OUTPUT_DIR), entry->p3);
    if ((INT_PTR)result <= 32) ++error_count;
    return 0;
}

// Starts a program (p0 its command line) in OutputDir; with p1 waits for its
// end, keeping this thread's windows painted (and taking no other message),
// and puts its exit code into slot p2, or counts a nonzero one as an error
// when p2 is negative.
int32_t op_execute(const ScriptEntry* entry) {
    char* command = param_buffers[0];
    expand_param(command, entry->p0);
    log_line_lang(LS_LOG_EXECUTE, command);
    const char* output_dir = var_slot(VAR_OUTPUT_DIR);
    HANDLE process = start_process(command, output_dir[0] ? output_dir : 0);
    if (!process) {
        ++error_count;
        return 0;
    }
    if (entry->p1) {
        MSG message;
        while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT)
            while (PeekMessageA(&message, 0, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&message);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        if (entry->p2 >= 0) set_slot_decimal(entry->p2, (int32_t)code);
        else if (code != 0) ++error_count;
    }
    CloseHandle(process);
    return 0;
}

// A plug-in may leave a text without its terminator; the engine reads slots
// and stack texts as terminated strings, so every one is cut at its last byte.
static void terminate_plugin_texts() {
    for (int i = 0; i < VAR_SLOT_COUNT; ++i) var_slots[i][VAR_SLOT_SIZE - 1] = 0;
    for (StackNode* node = string_stack; node; node = node->next) node->text[sizeof(node->text) - 1] = 0;
}

// Libraries that calls asked to keep loaded, each once, with the one
// reference that keeps it loaded. They are let go at exit, before the
// script's temporary folder (where plug-ins are usually extracted) is
// deleted: a loaded library's file cannot be deleted. Only the script's own
// reference goes: freeing until the system refuses would never end for a
// library the system keeps for good, and would unload one the stub uses.
static const int KEPT_LIBRARY_LIMIT = 16;
static HMODULE kept_libraries[KEPT_LIBRARY_LIMIT];

static void remember_kept_library(HMODULE module) {
    for (int i = 0; i < KEPT_LIBRARY_LIMIT; ++i) {
        if (kept_libraries[i] == module) {
            FreeLibrary(module);  // the first kept call's reference holds it
            return;
        }
        if (!kept_libraries[i]) {
            kept_libraries[i] = module;
            return;
        }
    }
}

void release_kept_libraries() {
    for (int i = 0; i < KEPT_LIBRARY_LIMIT && kept_libraries[i]; ++i) {
        FreeLibrary(kept_libraries[i]);
        kept_libraries[i] = 0;
    }
}

// Loads library p0 and calls its function p1: as a plug-in when p2 is
// negative, else with no arguments after a details line with the status text
// p2. OLE is initialised around the call; p3 keeps the library loaded. The
// error count is raised first and lowered only once the function was found.
int32_t op_call_library(const ScriptEntry* entry) {
    char* library = param_buffers[0];
    char* function = param_buffers[1];
    expand_param(library, entry->p0);
    const HRESULT ole = OleInitialize(0);
    ++error_count;
    if (ole != S_OK && ole != S_FALSE) {
        log_line_lang(LS_LOG_NO_OLE, library);
        return 0;
    }
    expand_param(function, entry->p1);
    HMODULE module = LoadLibraryA(library);
    if (!module) {
        log_line_lang(LS_LOG_LIBRARY_NOT_LOADED, library);
    } else {
        FARPROC address = GetProcAddress(module, function);
        if (!address) {
            log_line_lang(LS_LOG_SYMBOL_NOT_FOUND, function);
        } else {
            --error_count;
            if (entry->p2 < 0) {
                ((QmPluginFunction)(void*)address)(current_main_window, VAR_SLOT_SIZE, var_slots[0], &string_stack);
                terminate_plugin_texts();
            } else {
                char* status = param_buffers[2];
                expand_param(status, entry->p2);
                log_line(status, library);
                ((void(WINAPI*)())(void*)address)();
            }
        }
        if (entry->p3) remember_kept_library(module);
        else FreeLibrary(module);
    }
    OleUninitialize();
    return 0;
}

// Writes the shortcut p0 to p1 with arguments p2 and icon file p3 (each empty
// for none); p4 packs the icon index, the show command and the hotkey. The
// working directory is OutputDir.
int32_t op_create_shortcut(const ScriptEntry* entry) {
    char* link = param_buffers[0];
    char* target = param_buffers[1];
    char* arguments = param_buffers[2];
    char* icon = param_buffers[3];
    expand_param(link, entry->p0);
    expand_param(target, entry->p1);
    expand_param(arguments, entry->p2);
    expand_param(icon, entry->p3);
    const int32_t options = entry->p4;
    const int32_t failed = create_shortcut(link, icon[0] ? icon : 0, options & 0xFF, target,
                                           arguments[0] ? arguments : 0, var_slot(VAR_OUTPUT_DIR),
                                           (options >> SHORTCUT_SHOW_SHIFT) & 0xFF, (WORD)(options >> 16));
    if (failed) ++error_count;
    log_line_lang(failed ? LS_LOG_SHORTCUT_FAILED : LS_LOG_SHORTCUT_CREATED, link);
    return 0;
}

// Restarts the computer, forcing programs to close, after enabling the
// shutdown privilege. The guard keeps a stray entry from restarting
// anything. A refused restart leaves the error count raised.
int32_t op_reboot(const ScriptEntry* entry) {
    ++error_count;
    if (entry->p0 != REBOOT_GUARD) return invalid_instruction();
    // The token functions come with the registry ones, which the stub
    // imports already; where the privilege cannot be had, the restart
    // request below fails on its own.
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges;
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueA(0, "SeShutdownPrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, 0, 0);
        CloseHandle(token);
    }
    if (ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0)) ExitProcess(0);
    return 0;
}
