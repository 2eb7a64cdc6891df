// The uninstaller's hand-over. An uninstaller started from where it was
// installed cannot delete its own file, so it copies itself into the
// temporary folder, leaves the copy to be deleted at the next restart, and
// starts the copy with the install directory after "_=" as its last argument.
#include "startup/relaunch.h"

#include <windows.h>

#include "engine/engine.h"
#include "engine/varslots.h"
#include "fs/paths.h"
#include "fs/process.h"
#include "fs/reboot_ops.h"
#include "startup/options.h"
#include "startup/startup.h"
#include "startup/texts.h"

// The copy's command line: a quote and the copy's path first, then the rest.
static char command[RELAUNCH_COMMAND_SIZE];

// The end of every copy's name; its first letter is stepped from A to Z.
static const char COPY_NAME_SUFFIX[] = "~TARKu_.exe";

void relaunch_uninstaller() {
    char* const copy_path = command + 1;
    char* const module_path = param_buffers[0];
    char* const working_dir = param_buffers[1];
    command[0] = '"';
    const DWORD temp_length = GetTempPathA(RELAUNCH_COMMAND_SIZE - 1, copy_path);
    int launched = 0;
    // A temporary folder that cannot hold a copy's name at all: no copy.
    if (temp_length && temp_length + sizeof(COPY_NAME_SUFFIX) + 1 < (DWORD)RELAUNCH_COMMAND_SIZE - 1) {
        char* const name = copy_path + temp_length;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            name[0] = letter;
            lstrcpyA(name + 1, COPY_NAME_SUFFIX);
            // Stale copies of earlier runs go too; the copy started keeps its
            // letter.
            DeleteFileA(copy_path);
            if (launched) continue;
            const DWORD length = GetModuleFileNameA(0, module_path, VAR_SLOT_SIZE);
            const int suffix_at = (int)length - (int)(sizeof(COPY_NAME_SUFFIX) - 1);
            // A copy started without "_=" (by hand, or with options that
            // stopped the parsing early) must not copy itself again.
            if (length == 0 || length >= (DWORD)VAR_SLOT_SIZE ||
                (suffix_at >= 0 && lstrcmpiA(module_path + suffix_at, COPY_NAME_SUFFIX) == 0))
                break;
            if (!CopyFileA(module_path, copy_path, FALSE)) continue;
            move_at_reboot(copy_path, 0);
            const char* install_dir = var_slot(VAR_INSTALL_DIR);
            if (!install_dir[0]) {
                trim_to_dir(module_path);
                install_dir = module_path;
            }
            if (!is_valid_install_path(install_dir)) break;
            launched = 1;
            // A command line that does not fit is not cut: a shortened
            // directory after "_=" would name another folder to uninstall.
            const int needed = lstrlenA(command) + 2 + lstrlenA(argument_start) + 3 + lstrlenA(install_dir);
            HANDLE process = 0;
            if (needed < RELAUNCH_COMMAND_SIZE) {
                lstrcatA(command, "\" ");
                lstrcatA(command, argument_start);
                lstrcatA(command, " _=");
                lstrcatA(command, install_dir);
                // The copy runs in the temporary folder (the path up to the
                // copy's name), when that fits its buffer.
                const char* folder = 0;
                if (temp_length < (DWORD)VAR_SLOT_SIZE) {
                    lstrcpynA(working_dir, copy_path, temp_length + 1);
                    folder = working_dir;
                }
                process = start_process(command, folder);
            }
            if (process) CloseHandle(process);
            else pending_message = TEXT_UNINSTALL_INIT_FAILED;
        }
    }
    if (!launched) pending_message = TEXT_UNINSTALL_INIT_FAILED;
}
