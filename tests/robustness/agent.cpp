// The robustness suite's Windows side: one long-lived program that runs the
// suite's installers one after another inside Wine, so that a run costs one
// process start instead of a Wine start for the installer and another for a
// driver.
//
//   qmrobust-agent.exe CONTROL_DIR WORK_DIR
//
// Every installer starts in WORK_DIR, so that a relative path or a path from
// the root of the current drive lands on drive C, where the host side sees
// it, and never in the folder Wine was started from.
//
// The host side writes CONTROL_DIR\job.txt (by renaming a finished file):
//
//   line 1: silent | wizard | quit
//   line 2: time limit in milliseconds
//   line 3: number of Next presses before Cancel (wizard runs)
//   line 4: the command line to start
//
// The agent starts the command, answers every message box of it (the first
// of Ignore, No, OK, Cancel, Abort, Yes, Retry that the box has,
// or of Yes, OK, Abort, Cancel, Ignore, No, Retry for every second box), drives a
// wizard by pressing Next the given number of times and then Cancel, and
// ends the program when the limit passes. It then deletes job.txt and writes
// CONTROL_DIR\result.txt (again by renaming):
//
//   exit HEX | hang | nostart ERROR
//   boxes N
//   box TEXT         one line per message box answered (first 200 bytes)
//   ms N             from start to exit
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int IDC_PAGE_AREA = 1018;  // only the wizard's main window has it
const int MSGBOX_TEXT_ID = 0xFFFF;

struct Job {
    char mode[32] = {0};
    DWORD limit_ms = 0;
    int next_presses = 0;
    char command[4096] = {0};
};

struct RunState {
    DWORD pid = 0;
    const Job* job = nullptr;
    int boxes = 0;
    char box_texts[16][200] = {{0}};
    int next_pressed = 0;
    int cancel_pressed = 0;
    int waits = 0;  // ticks without a usable Next before the planned presses were made
    DWORD last_press = 0;
};

bool read_job(const char* path, Job& job) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char line[4096];
    bool ok = fgets(job.mode, sizeof(job.mode), f) && fgets(line, sizeof(line), f);
    if (ok) job.limit_ms = (DWORD)strtoul(line, nullptr, 10);
    ok = ok && fgets(line, sizeof(line), f);
    if (ok) job.next_presses = atoi(line);
    ok = ok && fgets(job.command, sizeof(job.command), f);
    fclose(f);
    job.mode[strcspn(job.mode, "\r\n")] = 0;
    job.command[strcspn(job.command, "\r\n")] = 0;
    return ok;
}

HWND child_with_id(HWND parent, int id) { return GetDlgItem(parent, id); }

// The message box keeps its text in a static control whose id reads as
// 0xFFFF or -1, depending on how the system stored it.
struct TextSearch {
    HWND found = nullptr;
};

BOOL CALLBACK visit_child(HWND child, LPARAM param) {
    const LONG_PTR id = GetWindowLongPtrA(child, GWLP_ID);
    if ((id & 0xFFFF) == MSGBOX_TEXT_ID) {
        ((TextSearch*)param)->found = child;
        return FALSE;
    }
    return TRUE;
}

HWND message_text(HWND box) {
    TextSearch search;
    EnumChildWindows(box, visit_child, (LPARAM)&search);
    return search.found;
}

bool usable(HWND control) { return control && IsWindowVisible(control) && IsWindowEnabled(control); }

// Presses a button as a click would: the owner hears BN_CLICKED.
void press(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

void answer_box(HWND box, RunState& run) {
    // Every other box takes the other answer first, so that both ways out
    // of a question are taken over a campaign.
    static const int order[2][7] = {{IDIGNORE, IDNO, IDOK, IDCANCEL, IDABORT, IDYES, IDRETRY},
                                    {IDYES, IDOK, IDABORT, IDCANCEL, IDIGNORE, IDNO, IDRETRY}};
    for (int id : order[run.boxes % 2]) {
        if (usable(child_with_id(box, id))) {
            if (run.boxes < 16) {
                char text[200] = {0};
                GetWindowTextA(message_text(box), text, sizeof(text));
                for (char* p = text; *p; ++p)
                    if (*p == '\r' || *p == '\n') *p = ' ';
                lstrcpynA(run.box_texts[run.boxes], text, sizeof(run.box_texts[0]));
            }
            ++run.boxes;
            press(box, id);
            return;
        }
    }
    PostMessageA(box, WM_CLOSE, 0, 0);
}

// Next until the planned presses are made, then Cancel. Where Next stays
// disabled (a failed installation, a page that refuses its input) Cancel
// comes after two seconds; where Cancel is refused or gone, Next (Close).
void drive_wizard(HWND window, RunState& run) {
    const DWORD now = GetTickCount();
    if (now - run.last_press < 250) return;
    run.last_press = now;
    const bool next = usable(child_with_id(window, IDOK));
    const bool cancel = usable(child_with_id(window, IDCANCEL));
    const bool planned_done = run.next_pressed >= run.job->next_presses;
    if (!planned_done && next) {
        press(window, IDOK);
        ++run.next_pressed;
        run.waits = 0;
    } else if (cancel && run.cancel_pressed < 20 && (planned_done || ++run.waits > 8)) {
        press(window, IDCANCEL);
        ++run.cancel_pressed;
    } else if (next && (planned_done || run.cancel_pressed >= 20)) {
        press(window, IDOK);
    }
}

BOOL CALLBACK visit_window(HWND window, LPARAM param) {
    RunState& run = *(RunState*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != run.pid || !IsWindowVisible(window)) return TRUE;
    char cls[64] = {0};
    GetClassNameA(window, cls, sizeof(cls));
    if (strcmp(cls, "#32770") != 0) return TRUE;
    if (child_with_id(window, IDC_PAGE_AREA)) {
        drive_wizard(window, run);
    } else if (message_text(window)) {
        answer_box(window, run);
    }
    return TRUE;
}

void run_job(const Job& job, const char* result_path, const char* work_dir) {
    char temp_path[MAX_PATH + 8];
    snprintf(temp_path, sizeof(temp_path), "%s.tmp", result_path);
    FILE* out = fopen(temp_path, "wb");
    if (!out) return;

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    char command[4096];
    lstrcpynA(command, job.command, sizeof(command));
    const DWORD started = GetTickCount();
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, work_dir, &startup, &process)) {
        fprintf(out, "nostart %lu\nboxes 0\nms 0\n", GetLastError());
    } else {
        RunState run;
        run.pid = process.dwProcessId;
        run.job = &job;
        bool hung = false;
        for (;;) {
            if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) break;
            if (GetTickCount() - started > job.limit_ms) {
                hung = true;
                TerminateProcess(process.hProcess, 0xDEAD);
                WaitForSingleObject(process.hProcess, 5000);
                break;
            }
            EnumWindows(visit_window, (LPARAM)&run);
        }
        const DWORD ms = GetTickCount() - started;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        if (hung)
            fprintf(out, "hang\n");
        else
            fprintf(out, "exit %08lx\n", code);
        fprintf(out, "boxes %d\n", run.boxes);
        for (int i = 0; i < run.boxes && i < 16; ++i) fprintf(out, "box %s\n", run.box_texts[i]);
        fprintf(out, "ms %lu\n", ms);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    fclose(out);
    MoveFileExA(temp_path, result_path, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qmrobust-agent CONTROL_DIR WORK_DIR\n");
        return 2;
    }
    CreateDirectoryA(argv[2], nullptr);
    // A crash of an installer must end that installer, not open a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    char job_path[MAX_PATH], result_path[MAX_PATH], ready_path[MAX_PATH];
    snprintf(job_path, sizeof(job_path), "%s\\job.txt", argv[1]);
    snprintf(result_path, sizeof(result_path), "%s\\result.txt", argv[1]);
    snprintf(ready_path, sizeof(ready_path), "%s\\ready.txt", argv[1]);
    FILE* ready = fopen(ready_path, "wb");
    if (ready) fclose(ready);
    // The agent ends by itself when no job comes for ten minutes.
    DWORD idle_since = GetTickCount();
    for (;;) {
        Job job;
        if (GetFileAttributesA(job_path) != INVALID_FILE_ATTRIBUTES && read_job(job_path, job)) {
            DeleteFileA(job_path);
            if (strcmp(job.mode, "quit") == 0) return 0;
            run_job(job, result_path, argv[2]);
            idle_since = GetTickCount();
        } else if (GetTickCount() - idle_since > 600000) {
            return 1;
        }
        Sleep(5);
    }
}
