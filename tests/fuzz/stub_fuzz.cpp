// In-process fuzzer of the stub's data-block loading and script execution,
// built for Windows and run under Wine.
//
// Deterministic: a seeded generator picks a seed installer (built here with
// the builder library), mutates its header block (the header record, the
// section records, the script entries and the string pool) and rebuilds the
// installer image. Each iteration then loads that image through the real
// reader (load_header) and runs it as a silent run does (run_driver: the
// initialisation callback, every section, the success or failure callback),
// followed by the wizard's other callbacks, from the process state that the
// stub's start-up gives a run.
//
//   stub_fuzz [--seed N] [--runs N] [--seconds S] [--scratch DIR] [--out DIR]
//             [--loop-ms N] [--hang-seconds N] [--replay FILE]...
//
// A fault (access violation, stack overflow, ...) or a hang saves the input
// as a .qmfz file in --out, reports it and stops the program with a non-zero
// code. --replay runs saved inputs once each (before the mutation loop, which
// runs only when --runs or --seconds is given). What the fuzzer keeps away
// from the machine is described in tests/fuzz/stub_fuzz_guard.h.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/compressor.h"
#include "builder/datablock_writer.h"
#include "builder/description.h"
#include "builder/image.h"
#include "datablock/header_view.h"
#include "datablock/reader.h"
#include "engine/engine.h"
#include "engine/expand.h"
#include "engine/ops_handles.h"
#include "engine/ops_system.h"
#include "engine/varslots.h"
#include "fs/delete_tree.h"
#include "startup/run_driver.h"
#include "startup/startup.h"
#include "startup/texts.h"
#include "tests/fuzz/stub_fuzz_guard.h"
#include "tests/fuzz/stub_fuzz_seeds.h"
#include "ui/components_page.h"
#include "ui/message_box.h"

using quillmar::Bytes;

namespace {

// ---- Inputs ---------------------------------------------------------------------------

// What one iteration runs: the header block (mutated) and the blocks after
// it (as the seed had them), with the FirstHeader's flags and header length.
struct Input {
    uint32_t flags = 0;
    int32_t header_length = 0;  // as the FirstHeader states it
    uint32_t answer_seed = 1;   // the message boxes' answers
    Bytes header;
    Bytes rest;  // length-framed blocks after the header block
};

const char INPUT_MAGIC[4] = {'Q', 'M', 'F', 'Z'};
const uint32_t INPUT_VERSION = 1;

void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

Bytes serialise(const Input& in) {
    Bytes out(INPUT_MAGIC, INPUT_MAGIC + 4);
    put32(out, INPUT_VERSION);
    put32(out, in.flags);
    put32(out, (uint32_t)in.header_length);
    put32(out, in.answer_seed);
    put32(out, (uint32_t)in.header.size());
    put32(out, (uint32_t)in.rest.size());
    out.insert(out.end(), in.header.begin(), in.header.end());
    out.insert(out.end(), in.rest.begin(), in.rest.end());
    return out;
}

bool deserialise(const Bytes& data, Input& in) {
    if (data.size() < 28 || memcmp(data.data(), INPUT_MAGIC, 4) != 0 || read_le32(&data[4]) != INPUT_VERSION)
        return false;
    in.flags = read_le32(&data[8]);
    in.header_length = (int32_t)read_le32(&data[12]);
    in.answer_seed = read_le32(&data[16]);
    const uint64_t header_size = read_le32(&data[20]);
    const uint64_t rest_size = read_le32(&data[24]);
    if (28 + header_size + rest_size != data.size()) return false;
    in.header.assign(data.begin() + 28, data.begin() + 28 + (size_t)header_size);
    in.rest.assign(data.begin() + 28 + (size_t)header_size, data.end());
    return true;
}

// ---- Generator ------------------------------------------------------------------------

struct Rng {
    uint64_t state;
    uint64_t next() {
        // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? (uint32_t)(next() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// ---- Header block layout (as the reader derives it) ------------------------------------

struct Layout {
    size_t record = 0;      // header record size
    int64_t sections = 0;   // section records, as far as they lie in the block
    int64_t entries = 0;    // script entries, as far as they lie in the block
    size_t sections_at = 0;
    size_t entries_at = 0;
    size_t pool_at = 0;     // block length when the counts run past it
};

int32_t dword_at(const Bytes& b, size_t at) { return at + 4 <= b.size() ? (int32_t)read_le32(&b[at]) : 0; }

void set_dword(Bytes& b, size_t at, uint32_t v) {
    if (at + 4 > b.size()) return;
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

Layout layout_of(const Input& in) {
    Layout l;
    const Bytes& b = in.header;
    l.record = (in.flags & FH_UNINSTALLER) ? sizeof(UninstallHeader) : sizeof(InstallHeader);
    l.sections_at = l.record;
    const int64_t room = b.size() > l.record ? (int64_t)(b.size() - l.record) : 0;
    const int64_t sections = (in.flags & FH_UNINSTALLER) ? 0 : dword_at(b, offsetof(InstallHeader, section_count));
    l.sections = sections < 0 ? 0 : (sections * 24 > room ? room / 24 : sections);
    l.entries_at = l.record + (size_t)l.sections * 24;
    const int64_t left = room - l.sections * 24;
    const int64_t entries = dword_at(b, offsetof(InstallHeader, entry_count));
    l.entries = entries < 0 ? 0 : (entries * 24 > left ? left / 24 : entries);
    l.pool_at = l.entries_at + (size_t)l.entries * 24;
    return l;
}

// ---- Mutation -------------------------------------------------------------------------

const uint32_t HOSTILE[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0, 1, 0x7FFFFFFFu, 0x80000000u, 1023, 1024, 65535,
                            0x7FFFFFFEu, 0x80000001u, 25, 24, 26, 0xFFFFFFE7u, 0xFFFFFFE6u, 0x10000, 4096};

struct Mutator {
    Rng& rng;
    const std::vector<Input>& seeds;

    // A value for a 32-bit field: hostile constants, the block's own counts and
    // sizes (and one past them), pool offsets where strings start, VarSlot
    // indices and indirect jump values, small numbers, or anything.
    uint32_t value(const Input& in, const Layout& l) {
        const int64_t pool = (int64_t)in.header.size() - (int64_t)l.pool_at;
        switch (rng.below(10)) {
        case 0: case 1: return HOSTILE[rng.below(sizeof(HOSTILE) / sizeof(HOSTILE[0]))];
        case 2: return (uint32_t)(l.entries + (int)rng.below(3) - 1);
        case 3: return (uint32_t)(pool + (int)rng.below(3) - 1);
        case 4: {  // where a pool string starts
            if (pool <= 0) return 0;
            uint32_t at = rng.below((uint32_t)pool);
            while (at > 0 && in.header[l.pool_at + at - 1] != 0) --at;
            return at;
        }
        case 5: return rng.below(27);                   // VarSlot index, and just past them
        case 6: return (uint32_t)-(int32_t)(1 + rng.below(27));  // indirect jump value
        case 7: return rng.below((uint32_t)l.entries + 3);     // jump value or start index
        case 8: return rng.below(16);
        default: return (uint32_t)rng.next();
        }
    }

    void field_overwrite(Input& in) {
        const Layout l = layout_of(in);
        const uint32_t pick = rng.below(10);
        if (pick < 2) {  // a header field
            const size_t at = 4 * rng.below((uint32_t)(l.record / 4));
            set_dword(in.header, at, value(in, l));
        } else if (pick < 4 && l.sections) {  // a section field
            const size_t at = l.sections_at + 24 * rng.below((uint32_t)l.sections) + 4 * rng.below(6);
            set_dword(in.header, at, value(in, l));
        } else if (l.entries) {  // an entry field: the opcode or a parameter
            const size_t entry = l.entries_at + 24 * rng.below((uint32_t)l.entries);
            const uint32_t field = rng.below(6);
            const uint32_t v = field == 0 && rng.chance(70) ? rng.below(OP_TABLE_SIZE + 2) : value(in, l);
            set_dword(in.header, entry + 4 * field, v);
        }
    }

    void entry_copy(Input& in) {
        const Layout l = layout_of(in);
        if (!l.entries) return;
        const Input& from = seeds[rng.below((uint32_t)seeds.size())];
        const Layout fl = layout_of(from);
        if (!fl.entries) return;
        const size_t src = fl.entries_at + 24 * rng.below((uint32_t)fl.entries);
        const size_t dst = l.entries_at + 24 * rng.below((uint32_t)l.entries);
        memcpy(&in.header[dst], &from.header[src], 24);
    }

    // Bytes of a pool string: string codes (with a VarSlot or folder code and
    // its escape), or a terminator taken away.
    void pool_bytes(Input& in) {
        const Layout l = layout_of(in);
        if (l.pool_at >= in.header.size()) return;
        const size_t at = l.pool_at + rng.below((uint32_t)(in.header.size() - l.pool_at));
        if (rng.chance(30)) {
            // The next terminator from here, or the last byte of the pool.
            size_t end = at;
            while (end + 1 < in.header.size() && in.header[end]) ++end;
            in.header[end] = (uint8_t)(SC_FIRST + rng.below(256 - SC_FIRST));
            return;
        }
        const uint32_t n = 1 + rng.below(4);
        for (uint32_t i = 0; i < n && at + i < in.header.size(); ++i)
            in.header[at + i] = rng.chance(60) ? (uint8_t)(SC_FIRST + rng.below(256 - SC_FIRST)) : (uint8_t)rng.next();
    }

    void splice(Input& in) {
        const Input& from = seeds[rng.below((uint32_t)seeds.size())];
        if (from.header.empty() || in.header.empty()) return;
        const size_t length = 1 + rng.below(64);
        const size_t src = rng.below((uint32_t)from.header.size());
        const size_t n = std::min(length, from.header.size() - src);
        if (rng.chance(75)) {  // over the bytes there
            const size_t dst = rng.below((uint32_t)in.header.size());
            memcpy(&in.header[dst], &from.header[src], std::min(n, in.header.size() - dst));
        } else {  // inserted: everything behind moves
            const size_t dst = rng.below((uint32_t)in.header.size() + 1);
            in.header.insert(in.header.begin() + dst, from.header.begin() + src, from.header.begin() + src + n);
        }
    }

    void mutate_once(Input& in) {
        if (in.header.empty()) return;
        const Layout l = layout_of(in);
        switch (rng.below(12)) {
        case 0: {  // bit flips
            const uint32_t n = 1 + rng.below(4);
            for (uint32_t i = 0; i < n; ++i) in.header[rng.below((uint32_t)in.header.size())] ^= (uint8_t)(1u << rng.below(8));
            break;
        }
        case 1: {  // a byte set
            static const uint8_t interesting[] = {0, 0xFF, 0x7F, 0x80, 1, SC_FIRST, SC_ESCAPE, SC_USER_VAR};
            in.header[rng.below((uint32_t)in.header.size())] =
                rng.chance(50) ? interesting[rng.below(sizeof(interesting))] : (uint8_t)rng.next();
            break;
        }
        case 2: case 3: {  // a hostile or derived value at an aligned place
            const size_t at = 4 * rng.below((uint32_t)(in.header.size() / 4));
            set_dword(in.header, at, value(in, l));
            break;
        }
        case 4: case 5: case 6: field_overwrite(in); break;
        case 7: entry_copy(in); break;
        case 8: pool_bytes(in); break;
        case 9: splice(in); break;
        case 10: {  // the block cut short or grown
            if (rng.chance(50) && in.header.size() > 1) in.header.resize(rng.below((uint32_t)in.header.size()));
            else in.header.resize(in.header.size() + 1 + rng.below(64), (uint8_t)rng.next());
            break;
        }
        default: {  // an entry's parameters all at once
            if (!l.entries) break;
            const size_t entry = l.entries_at + 24 * rng.below((uint32_t)l.entries);
            for (int p = 1; p < 6; ++p)
                if (rng.chance(50)) set_dword(in.header, entry + 4 * p, value(in, l));
        }
        }
    }

    // Inputs that loaded and ran to the end without a failure: a third of the
    // iterations start from one of them, so that mutations pile up on
    // scripts that still work.
    std::vector<Input> sound;
    size_t next_sound = 0;

    void keep_sound(const Input& in) {
        const size_t limit = 64;
        if (sound.size() < limit) sound.push_back(in);
        else sound[next_sound++ % limit] = in;
    }

    Input make(uint32_t answer_seed) {
        Input in = !sound.empty() && rng.chance(33) ? sound[rng.below((uint32_t)sound.size())]
                                                    : seeds[rng.below((uint32_t)seeds.size())];
        const uint32_t n = 1 + rng.below(rng.chance(20) ? 16 : 4);
        for (uint32_t i = 0; i < n; ++i) mutate_once(in);
        in.header_length = (int32_t)in.header.size();
        // Rarely, a FirstHeader whose length disagrees with the block.
        if (rng.chance(2)) in.header_length = (int32_t)value(in, layout_of(in));
        in.answer_seed = answer_seed;
        return in;
    }
};

// ---- Process state ---------------------------------------------------------------------

// Where the run state lives and what the stub's start-up gives it.
std::string scratch;      // every write stays below this folder
std::string install_dir;  // scratch\inst, the install and output folder
std::string temp_dir;     // scratch\tmp, TEMP and TMP of the run
std::string image_path;   // scratch\image.exe
const size_t STUB_SIZE = 1000;

void reset_process_state() {
    init_process_state();
    memset(var_slots, 0, sizeof(var_slots));
    error_count = 0;
    reboot_flag = 0;
    quit_count = 0;
    progress_count = progress_total = 0;
    auto_close_flag = 0;
    all_users_flag = 0;
    temp_directory[0] = 0;
    call_depth = 0;
    entry_fault = 0;
    section_count = 0;
    failure_count = 0;
    pending_message = nullptr;
    exit_code = 0;
    current_language = nullptr;
    current_page_texts = nullptr;
    current_main_window = nullptr;
    components_page_window = nullptr;
    lstrcpyA(caption, TEXT_START_CAPTION);
}

// What a run leaves behind that its process would have taken with it.
void release_run() {
    close_script_handles();
    release_kept_libraries();
    while (StackNode* top = string_stack) {
        string_stack = top->next;
        GlobalFree(top);
    }
    if (control_bitmap) DeleteObject(control_bitmap);
    control_bitmap = nullptr;
    if (language_records) GlobalFree(language_records);
    if (page_text_tables) GlobalFree(page_text_tables);
    language_records = nullptr;
    page_text_tables = nullptr;
    current_language = nullptr;
    current_page_texts = nullptr;
}

// Empties a folder below the scratch folder (the folder itself stays).
void empty_folder(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    bool any = false;
    do any = any || (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."));
    while (!any && FindNextFileA(search, &found));
    FindClose(search);
    if (!any) return;
    char path[1024];
    lstrcpynA(path, folder.c_str(), sizeof(path));
    delete_tree(path, 1);
    CreateDirectoryA(folder.c_str(), nullptr);
}

// ---- Watchdog and fault records ---------------------------------------------------------

CRITICAL_SECTION phase_lock;
volatile LONG script_live = 0;   // the header block is loaded and may be poisoned
volatile LONG poisoned = 0;
volatile LONG64 iteration_start = 0;  // tick count; 0 between iterations
volatile LONG fault_code = 0;
void* volatile fault_address = nullptr;
HANDLE fault_event = nullptr;
DWORD loop_ms = 200;
DWORD hang_ms = 10000;
std::string out_dir = ".";
uint64_t current_iteration = 0;
uint64_t run_seed = 0;
Bytes current_input;  // the serialised input of the running iteration

std::string save_input(const char* kind) {
    char name[256];
    snprintf(name, sizeof(name), "%s\\%s-seed%llu-iter%llu.qmfz", out_dir.c_str(), kind,
             (unsigned long long)run_seed, (unsigned long long)current_iteration);
    HANDLE f = stub_fuzz::real_create_file(name, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD written = 0;
    if (f != INVALID_HANDLE_VALUE) {
        WriteFile(f, current_input.data(), (DWORD)current_input.size(), &written, nullptr);
        CloseHandle(f);
    }
    return name;
}

// Faults of the interpreter's own making: the handler records the first and
// parks the faulting thread; the watchdog saves the input and ends the run.
bool is_fault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case 0xC0000374:  // heap corruption
    case 0xC0000409:  // stack buffer overrun
        return true;
    default:
        return false;
    }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (!is_fault(code) || !iteration_start) return EXCEPTION_CONTINUE_SEARCH;
    if (InterlockedCompareExchange(&fault_code, (LONG)code, 0) == 0) {
        fault_address = info->ExceptionRecord->ExceptionAddress;
        SetEvent(fault_event);
    }
    for (;;) Sleep(INFINITE);
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
    if (InterlockedCompareExchange(&fault_code, (LONG)info->ExceptionRecord->ExceptionCode, 0) == 0) {
        fault_address = info->ExceptionRecord->ExceptionAddress;
        SetEvent(fault_event);
    }
    for (;;) Sleep(INFINITE);
}

// Ends the scripts of an iteration that has run too long: every entry becomes
// an invalid instruction, so the running segment and its callers end through
// the invalid-instruction path. An endless loop in a script is the script's
// own behaviour; only an iteration that does not end even then is a hang.
void poison_script() {
    EnterCriticalSection(&phase_lock);
    if (script_live && script_entries) {
        const int32_t count = script_entry_count();
        for (int32_t i = 0; i < count; ++i) InterlockedExchange((volatile LONG*)&script_entries[i].opcode, 0);
        InterlockedExchange(&poisoned, 1);
    }
    LeaveCriticalSection(&phase_lock);
}

DWORD WINAPI watchdog(void*) {
    for (;;) {
        if (WaitForSingleObject(fault_event, 20) == WAIT_OBJECT_0) {
            const std::string saved = save_input("crash");
            printf("stub_fuzz: CRASH exception 0x%08lX at %p in iteration %llu (seed %llu); input saved as %s\n",
                   (unsigned long)fault_code, fault_address, (unsigned long long)current_iteration,
                   (unsigned long long)run_seed, saved.c_str());
            printf("stub_fuzz: crashes 1, hangs 0\n");
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        const LONG64 started = iteration_start;
        if (!started) continue;
        const ULONGLONG elapsed = GetTickCount64() - (ULONGLONG)started;
        if (elapsed > loop_ms && !poisoned) poison_script();
        if (elapsed > hang_ms) {
            const std::string saved = save_input("hang");
            printf("stub_fuzz: HANG: iteration %llu (seed %llu) still runs after %lu ms; input saved as %s\n",
                   (unsigned long long)current_iteration, (unsigned long long)run_seed, (unsigned long)hang_ms,
                   saved.c_str());
            printf("stub_fuzz: crashes 0, hangs 1\n");
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 4);
        }
    }
}

// ---- One iteration ---------------------------------------------------------------------

struct Totals {
    uint64_t runs = 0;
    uint64_t loaded = 0;     // load_header accepted the image
    uint64_t rejected = 0;   // load_header refused it
    uint64_t unbuildable = 0;
    uint64_t poisoned = 0;   // scripts ended by the watchdog after loop_ms
    uint64_t aborted = 0;    // run_driver reported a failure
    uint64_t boxes = 0;
    uint64_t refused = 0;
};

Bytes stub_bytes() { return Bytes(STUB_SIZE, 'M'); }

bool build_image(const Input& in, Bytes& image) {
    Bytes stream;
    put32(stream, (uint32_t)in.header.size());
    stream.insert(stream.end(), in.header.begin(), in.header.end());
    stream.insert(stream.end(), in.rest.begin(), in.rest.end());
    quillmar::ImageOptions options;
    options.flags = in.flags;
    options.header_length = in.header_length;
    std::string error;
    return quillmar::build_installer_image(stub_bytes(), quillmar::compress_stream(stream.data(), stream.size()),
                                           options, image, error);
}

// The callbacks that only the wizard runs, after the silent run's own.
void run_wizard_callbacks() {
    if (!header_block) return;
    const InstallHeader* h = (const InstallHeader*)header_block;
    run_callback(h->on_cancel);
    run_callback(h->on_next_page);
    run_callback(h->on_page_shown);
    if (uninstaller_mode) return;
    run_callback(h->on_prev_page);
    run_callback(h->on_verify_dir);
    run_callback(h->on_mouse_over_section);
    run_callback(h->on_selection_change);
}

// Returns true when the header loaded and the run ended without a failure.
bool run_one(const Input& in, Totals& totals) {
    current_input = serialise(in);
    ++totals.runs;
    Bytes image;
    if (!build_image(in, image)) {
        ++totals.unbuildable;
        return false;
    }
    HANDLE f = CreateFileA(image_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (f == INVALID_HANDLE_VALUE || !WriteFile(f, image.data(), (DWORD)image.size(), &written, nullptr)) {
        fprintf(stderr, "stub_fuzz: cannot write %s\n", image_path.c_str());
        exit(2);
    }
    CloseHandle(f);

    reset_process_state();
    stub_fuzz::reset_guard_counts();
    stub_fuzz::set_answer_seed(in.answer_seed);
    poisoned = 0;
    iteration_start = (LONG64)GetTickCount64();

    own_file = CreateFileA(image_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    header_position = (int32_t)quillmar::first_header_offset(STUB_SIZE);
    first_header_flags = in.flags;
    SetFilePointer(own_file, header_position, nullptr, FILE_BEGIN);
    // As the start-up has it: the own folder, and for an uninstaller the
    // install folder that its first process handed over.
    lstrcpynA(var_slot(VAR_EXE_DIR), scratch.c_str(), VAR_SLOT_SIZE);
    bool sound = false;
    if (load_header() == 0) {
        ++totals.loaded;
        EnterCriticalSection(&phase_lock);
        script_live = 1;
        LeaveCriticalSection(&phase_lock);
        lstrcpynA(var_slot(VAR_INSTALL_DIR), install_dir.c_str(), VAR_SLOT_SIZE);
        if (uninstaller_mode) lstrcpynA(var_slot(VAR_OUTPUT_DIR), install_dir.c_str(), VAR_SLOT_SIZE);
        uint8_t* silent = header_silent_byte();
        if (*silent == 0) *silent = 1;  // as "/S" gives it
        sound = run_driver() == 0;
        if (!sound) ++totals.aborted;
        run_wizard_callbacks();
        EnterCriticalSection(&phase_lock);
        script_live = 0;
        LeaveCriticalSection(&phase_lock);
    } else {
        ++totals.rejected;
    }
    release_run();
    release_data_block();
    CloseHandle(own_file);
    own_file = INVALID_HANDLE_VALUE;
    iteration_start = 0;
    if (poisoned) ++totals.poisoned;
    sound = sound && !poisoned;
    const stub_fuzz::GuardCounts c = stub_fuzz::guard_counts();
    totals.boxes += c.message_boxes;
    totals.refused += c.refused;
    SetCurrentDirectoryA(install_dir.c_str());
    empty_folder(install_dir);
    empty_folder(temp_dir);
    return sound;
}

// ---- Seeds -----------------------------------------------------------------------------

bool write_text(const std::string& path, const std::string& text) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(f);
    return ok && written == text.size();
}

bool add_seed(const quillmar::DataBlockModel& model, std::vector<Input>& seeds) {
    quillmar::DataBlock block;
    std::string error;
    auto compress = [](const Bytes& b) { return quillmar::compress_stream(b.data(), b.size()); };
    if (!quillmar::lay_out_data_block(model, stub_bytes(), compress, block, error)) {
        fprintf(stderr, "stub_fuzz: seed layout: %s\n", error.c_str());
        return false;
    }
    Input in;
    in.flags = (model.image_flags & ~FH_UNINSTALLER) | (model.uninstaller ? FH_UNINSTALLER : 0);
    in.header_length = block.header_length;
    in.header.assign(block.stream.begin() + 4, block.stream.begin() + 4 + block.header_length);
    in.rest.assign(block.stream.begin() + 4 + block.header_length, block.stream.end());
    seeds.push_back(in);
    return true;
}

bool make_seeds(std::vector<Input>& seeds) {
    const std::string source = scratch + "\\seed-files";
    CreateDirectoryA(source.c_str(), nullptr);
    if (!write_text(source + "\\a.txt", "seed payload text\r\n") ||
        !write_text(source + "\\b.bin", std::string(3000, '\x5A') + "tail"))
        return false;
    const char* descriptions[] = {stub_fuzz::seed_full(), stub_fuzz::seed_small(), stub_fuzz::seed_uninstaller()};
    for (const char* text : descriptions) {
        quillmar::DataBlockModel model;
        std::vector<quillmar::Diagnostic> errors;
        if (!quillmar::load_description(text, "seed.toml", source, model, errors)) {
            for (const auto& e : errors) fprintf(stderr, "stub_fuzz: seed: %s\n", e.text().c_str());
            return false;
        }
        if (!add_seed(model, seeds)) return false;
        if (model.uninstaller_model && !add_seed(*model.uninstaller_model, seeds)) return false;
    }
    return true;
}

bool read_whole(const std::string& path, Bytes& data) {
    std::string error;
    return quillmar::read_file(path, data, error);
}

std::string full_path(const std::string& path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return n && n < sizeof(full) ? std::string(full) : path;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t runs = 0;
    double seconds = 0;
    std::vector<std::string> replays;
    std::string scratch_arg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--seed" && has_value) run_seed = strtoull(argv[++i], nullptr, 0);
        else if (a == "--runs" && has_value) runs = strtoull(argv[++i], nullptr, 0);
        else if (a == "--seconds" && has_value) seconds = atof(argv[++i]);
        else if (a == "--scratch" && has_value) scratch_arg = argv[++i];
        else if (a == "--out" && has_value) out_dir = argv[++i];
        else if (a == "--loop-ms" && has_value) loop_ms = (DWORD)strtoul(argv[++i], nullptr, 0);
        else if (a == "--hang-seconds" && has_value) hang_ms = 1000 * (DWORD)strtoul(argv[++i], nullptr, 0);
        else if (a == "--replay" && has_value) replays.push_back(argv[++i]);
        else {
            fprintf(stderr,
                    "usage: stub_fuzz [--seed N] [--runs N] [--seconds S] [--scratch DIR] [--out DIR]\n"
                    "                 [--loop-ms N] [--hang-seconds N] [--replay FILE]...\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IONBF, 0);

    // The scratch folder: the install folder, the temporary folder (the
    // unpack cache, temporary files) and the image of each iteration.
    if (scratch_arg.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof(temp), temp);
        scratch_arg = std::string(temp) + "qmfuzz-" + std::to_string(GetCurrentProcessId());
    }
    CreateDirectoryA(scratch_arg.c_str(), nullptr);
    scratch = full_path(scratch_arg);
    out_dir = full_path(out_dir);
    install_dir = scratch + "\\inst";
    temp_dir = scratch + "\\tmp";
    image_path = scratch + "\\image.exe";
    CreateDirectoryA(install_dir.c_str(), nullptr);
    CreateDirectoryA(temp_dir.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", temp_dir.c_str());
    SetEnvironmentVariableA("TEMP", temp_dir.c_str());
    SetCurrentDirectoryA(install_dir.c_str());

    std::vector<Input> seeds;
    if (!make_seeds(seeds)) return 2;
    std::vector<Input> replay_inputs;
    for (const std::string& path : replays) {
        Bytes data;
        Input in;
        if (!read_whole(path, data) || !deserialise(data, in)) {
            fprintf(stderr, "stub_fuzz: %s is no saved input\n", path.c_str());
            return 2;
        }
        replay_inputs.push_back(in);
    }
    if (!stub_fuzz::install_guard(scratch.c_str())) return 2;

    InitializeCriticalSection(&phase_lock);
    fault_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    AddVectoredExceptionHandler(1, on_exception);
    SetUnhandledExceptionFilter(on_unhandled);
    CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);

    Totals totals;
    for (size_t i = 0; i < replay_inputs.size(); ++i) {
        current_iteration = i;
        run_one(replay_inputs[i], totals);
        printf("stub_fuzz: replayed %s\n", replays[i].c_str());
    }
    // The seeds themselves run once, unmutated.
    for (const Input& in : seeds) run_one(in, totals);

    Rng rng{run_seed};
    Mutator mutator{rng, seeds, {}, 0};
    const ULONGLONG started = GetTickCount64();
    uint64_t executions = 0;
    while ((runs || seconds > 0) && (!runs || executions < runs) &&
           (seconds <= 0 || (double)(GetTickCount64() - started) < seconds * 1000.0)) {
        current_iteration = executions;
        const Input in = mutator.make((uint32_t)rng.next());
        if (run_one(in, totals)) mutator.keep_sound(in);
        ++executions;
    }
    const double elapsed = (double)(GetTickCount64() - started) / 1000.0;

    char path[1024];
    lstrcpynA(path, scratch.c_str(), sizeof(path));
    delete_tree(path, 1);

    printf("stub_fuzz: seed %llu: %llu executions in %.1f s (%.1f exec/s); replayed %zu inputs\n",
           (unsigned long long)run_seed, (unsigned long long)executions, elapsed,
           elapsed > 0 ? (double)executions / elapsed : 0.0, replay_inputs.size());
    printf("stub_fuzz: loaded %llu, rejected by the loader %llu, failed runs %llu, loops ended %llu, "
           "message boxes %llu, refused calls %llu\n",
           (unsigned long long)totals.loaded, (unsigned long long)totals.rejected, (unsigned long long)totals.aborted,
           (unsigned long long)totals.poisoned, (unsigned long long)totals.boxes, (unsigned long long)totals.refused);
    printf("stub_fuzz: crashes 0, hangs 0\n");
    return 0;
}
