// The robustness suite: builds the seed installer, derives hostile mutants
// from it (structural fields set to hostile values, bytes of the compressed
// stream changed), runs each under Wine through the agent, and classifies
// every run: a clean exit with its code, a hang, a crash, or files written
// outside the install folder and the temporary folder.
//
//   qmrobust --wine-dir DIR --stub STUB --agent AGENT --seed SETUP.TOML
//            [--regressions FILE] [--full | --sample N] [--stream N] [--wizard N]
//            [--all-entry-values] [--limit SECONDS] [--log FILE]
//
// --full runs every structural mutant (entry fields with a rotating quarter
// of the values unless --all-entry-values), --stream positions of stream
// corruption, and --wizard structural mutants again as wizard runs. --sample N
// runs N mutants spread evenly over the same list, the regression cases and
// --wizard wizard runs. Exits 1 when a run crashed or hung; a time-out after
// a changed jump value is counted apart, as the script's own endless loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/robustness/mutants.h"

namespace fs = std::filesystem;
using namespace robustness;

namespace {

// Filled by parse_options. Only --stub and --seed are needed with --list; every other run also
// needs the Wine paths, the agent, and --full or a nonzero --sample. By default there are 400
// stream positions and 150 wizard runs, and each run may take up to 20 seconds.
struct Options {
    std::string wine_dir, wine_sh, stub, agent, seed, regressions, log;
    bool full = false;
    bool all_entry_values = false;
    bool list = false;
    size_t sample = 0;
    size_t stream = 400;
    size_t wizard = 150;
    int limit_seconds = 20;
};

// One scheduled run. `mutant` points into main's mutants vector, so that vector must not
// reallocate while runs exist. A wizard run drops "/S" from the command line and asks the agent
// for the "wizard" mode.
struct Run {
    const Mutant* mutant = nullptr;
    bool wizard = false;
};

// A loop: a run that timed out after its mutant changed a jump value.
enum class Outcome { exit, hang, loop, crash, nostart };

// Agent::run fills every field from the agent's result.txt except `outside`, which main sets by
// comparing drive_c listings before and after the run.
struct Result {
    Outcome outcome = Outcome::exit;
    uint32_t code = 0;
    int boxes = 0;
    std::vector<std::string> box_texts;
    long ms = 0;
    std::vector<std::string> outside;  // files written outside, "+ path", "~ path", "- path"
};

// Uses the steady clock, so the polling deadlines below do not jump when the wall clock is
// changed.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes the data to "<path>.part" and then renames it over `path`. The agent polls for job.txt,
// so it never reads a half-written job. A failed write or rename returns false and can leave the
// .part file behind.
bool write_atomically(const fs::path& path, const void* data, size_t size) {
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write((const char*)data, (std::streamsize)size);
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// ---- The prefix's files, for the writes outside --------------------------------

struct FileStamp {
    // A file counts as changed only when its size or its nanosecond mtime differs. A rewrite that
    // keeps both is not seen.
    uintmax_t size = 0;
    long long mtime = 0;
    bool operator!=(const FileStamp& o) const { return size != o.size || mtime != o.mtime; }
};
using Listing = std::map<std::string, FileStamp>;

// Paths (relative to drive_c, lower case) whose changes are the run's own:
// the suite's folder (installer, install folder, control files) and the
// temporary folders. The installers' current folder, C:\qmrobust-cwd, is not
// one of them: a relative path that a mutant makes lands there.
bool ignored(const std::string& relative) {
    // Works on a lower-cased copy, because Windows paths ignore case, so "QMRobust/..." and
    // "qmrobust/..." are skipped alike.
    std::string p = relative;
    for (char& c : p) c = (char)std::tolower((unsigned char)c);
    if (p.rfind("qmrobust/", 0) == 0 || p == "qmrobust") return true;
    if (p.rfind("windows/temp/", 0) == 0) return true;
    if (p.rfind("users/", 0) == 0) {
        // Searches from index 6, just past "users/". For "users/name/appdata/local/temp/x" the
        // slash after "name" gives rest = "appdata/local/temp/x", which is ignored.
        const size_t user_end = p.find('/', 6);
        if (user_end != std::string::npos) {
            const std::string rest = p.substr(user_end + 1);
            if (rest.rfind("temp/", 0) == 0 || rest.rfind("appdata/local/temp/", 0) == 0) return true;
        }
    }
    return false;
}

// Walks drive_c recursively and skips folders it may not enter. It maps each regular file that is
// not ignored to its size and mtime, keyed by its path relative to drive_c.
Listing list_drive_c(const fs::path& drive_c) {
    Listing listing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(drive_c, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An iteration error ends the walk, so the listing may then hold only part of the drive.
        if (ec) break;
        // Symbolic links are neither listed nor followed, so a link to a folder outside drive_c is
        // never walked.
        if (it->is_symlink(ec)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const std::string relative = fs::relative(it->path(), drive_c, ec).string();
        if (ignored(relative)) continue;
        struct stat st;
        if (stat(it->path().c_str(), &st) != 0) continue;
        // The mtime is kept in nanoseconds since the epoch (seconds × 10^9 + nanoseconds), so two
        // writes within the same second still differ.
        listing[relative] = {(uintmax_t)st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return listing;
}

// Reports added ("+") and changed ("~") files first, then removed ("-") ones. Each group comes in
// path order, because Listing is an ordered map.
std::vector<std::string> compare_listings(const Listing& before, const Listing& after) {
    std::vector<std::string> changes;
    for (const auto& [path, stamp] : after) {
        auto old = before.find(path);
        if (old == before.end())
            changes.push_back("+ " + path);
        else if (old->second != stamp)
            changes.push_back("~ " + path);
    }
    for (const auto& [path, stamp] : before)
        if (!after.count(path)) changes.push_back("- " + path);
    return changes;
}

// ---- The agent -------------------------------------------------------------------

class Agent {
public:
    Agent(const Options& options, const fs::path& control) : options_(options), control_(control) {}

    // Launches the agent under the Wine script and waits until it creates ready.txt. Returns false
    // if the agent exits first or 120 seconds pass.
    bool start(double run_seconds) {
        // Stale control files from an earlier session are removed first, so an old ready.txt or
        // result.txt is not taken as this agent's answer.
        fs::remove(control_ / "ready.txt");
        fs::remove(control_ / "job.txt");
        fs::remove(control_ / "result.txt");
        pid_ = fork();
        if (pid_ == 0) {
            // The child leads its own process group, so stop can kill Wine and everything it
            // spawned with one kill(-pid).
            setpgid(0, 0);
            const int null_in = open("/dev/null", O_RDONLY);
            const int log = open((control_ / "agent.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null_in, 0);
            dup2(log, 1);
            dup2(log, 2);
            // The script's overall limit is the whole session's budget plus 60 seconds. For
            // example, 100 runs at the default 20 s limit give 100 × 25 + 60 = "2560".
            const std::string limit = std::to_string((long)run_seconds + 60);
            execl(options_.wine_sh.c_str(), options_.wine_sh.c_str(), "run", options_.wine_dir.c_str(),
                  limit.c_str(), options_.agent.c_str(), "C:\\qmrobust\\ctl", "C:\\qmrobust-cwd", (char*)nullptr);
            // Reached only when execl fails. _exit skips the parent's atexit handlers and stream
            // flushes in the child.
            _exit(127);
        }
        if (pid_ < 0) return false;
        // Both parent and child set the group, so it exists before the parent could signal it,
        // whichever process runs first.
        setpgid(pid_, pid_);
        const double deadline = now_seconds() + 120;
        while (now_seconds() < deadline) {
            if (fs::exists(control_ / "ready.txt")) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Runs one command line; false when the agent gave no answer.
    bool run(const std::string& mode, int next_presses, const std::string& command, Result& result) {
        std::ostringstream job;
        // With the default limit the second line is "20000".
        job << mode << "\n" << options_.limit_seconds * 1000 << "\n" << next_presses << "\n" << command << "\n";
        const std::string text = job.str();
        if (!write_atomically(control_ / "job.txt", text.data(), text.size())) return false;
        const fs::path answer = control_ / "result.txt";
        const double deadline = now_seconds() + options_.limit_seconds + 30;
        while (!fs::exists(answer)) {
            // Gives up early when the agent process has exited, instead of waiting out the
            // deadline.
            if (now_seconds() > deadline || !alive()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(answer);
        std::string line;
        result = Result();
        while (std::getline(in, line)) {
            if (line.rfind("exit ", 0) == 0) {
                // The exit code arrives as hexadecimal text.
                result.code = (uint32_t)std::strtoul(line.c_str() + 5, nullptr, 16);
                // NTSTATUS-like codes: an unhandled exception ended the program.
                result.outcome = result.code >= 0x80000000u ? Outcome::crash : Outcome::exit;
            } else if (line == "hang") {
                result.outcome = Outcome::hang;
            } else if (line.rfind("nostart ", 0) == 0) {
                result.outcome = Outcome::nostart;
                // Unlike the exit code, this number is read as decimal.
                result.code = (uint32_t)std::strtoul(line.c_str() + 8, nullptr, 10);  // the system's error
            } else if (line.rfind("boxes ", 0) == 0) {
                result.boxes = std::atoi(line.c_str() + 6);
            } else if (line.rfind("box ", 0) == 0) {
                result.box_texts.push_back(line.substr(4));
            } else if (line.rfind("ms ", 0) == 0) {
                result.ms = std::atol(line.c_str() + 3);
            }
        }
        in.close();
        fs::remove(answer);
        return true;
    }

    // Asks the agent to quit with a "quit" job that has dummy fields. It waits up to 200 × 50 ms =
    // 10 s, then kills the whole process group and reaps it. Because pid_ is reset, a second call
    // (such as the destructor's) returns at once.
    void stop() {
        if (pid_ <= 0) return;
        const std::string quit = "quit\n0\n0\n-\n";
        write_atomically(control_ / "job.txt", quit.data(), quit.size());
        for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (alive()) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    ~Agent() { stop(); }

private:
    // Reaps the child without blocking. Once the child has exited, pid_ becomes -1, so later calls
    // and stop see it as gone.
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Held by reference, so the Options must outlive the Agent, as main's `o` does.
    const Options& options_;
    fs::path control_;
    pid_t pid_ = -1;
};

// ---- Counting ----------------------------------------------------------------------

struct Tally {
    // The counts for one campaign name. `exits` counts clean exits per exit code.
    size_t runs = 0, hangs = 0, loops = 0, crashes = 0, outside = 0, nostart = 0;
    std::map<uint32_t, size_t> exits;
};

// Codes below 0x10000 print in decimal and larger ones as eight hex digits, so 2 gives "2" and
// 0xC0000005 gives "0xC0000005". Sixteen bytes hold the longest form.
std::string code_text(uint32_t code) {
    char text[16];
    if (code < 0x10000)
        snprintf(text, sizeof(text), "%u", code);
    else
        snprintf(text, sizeof(text), "0x%08X", code);
    return text;
}

// Prints a Markdown table with one row per campaign that ran, in a fixed order, then an "all" row
// of sums. Starts that failed are appended to the exit-code column.
void print_table(const std::map<std::string, Tally>& tallies, FILE* out) {
    fprintf(out, "| campaign | runs | clean exits by code | hangs | script loops | crashes | writes outside |\n");
    fprintf(out, "|---|---|---|---|---|---|---|\n");
    Tally total;
    auto row = [&](const std::string& name, const Tally& t) {
        std::string exits;
        for (const auto& [code, n] : t.exits) exits += (exits.empty() ? "" : ", ") + code_text(code) + ": " + std::to_string(n);
        if (t.nostart) exits += (exits.empty() ? "" : ", ") + std::string("not started: ") + std::to_string(t.nostart);
        fprintf(out, "| %s | %zu | %s | %zu | %zu | %zu | %zu |\n", name.c_str(), t.runs, exits.c_str(), t.hangs,
                t.loops, t.crashes, t.outside);
    };
    // Only names in this list are printed or summed into "all".
    for (const char* name : {"header", "section", "entry", "length", "stream", "wizard", "regression"}) {
        auto it = tallies.find(name);
        if (it == tallies.end()) continue;
        row(name, it->second);
        const Tally& t = it->second;
        total.runs += t.runs;
        total.hangs += t.hangs;
        total.loops += t.loops;
        total.crashes += t.crashes;
        total.outside += t.outside;
        total.nostart += t.nostart;
        for (const auto& [code, n] : t.exits) total.exits[code] += n;
    }
    row("all", total);
}

// Returns false on an unknown option or missing required options. A flag given without a value
// reads as "", so its number becomes 0.
bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument as the option's value by advancing the loop index.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--wine-dir") o.wine_dir = next();
        else if (a == "--wine-sh") o.wine_sh = next();
        else if (a == "--stub") o.stub = next();
        else if (a == "--agent") o.agent = next();
        else if (a == "--seed") o.seed = next();
        else if (a == "--regressions") o.regressions = next();
        else if (a == "--log") o.log = next();
        else if (a == "--full") o.full = true;
        else if (a == "--all-entry-values") o.all_entry_values = true;
        else if (a == "--list") o.list = true;
        else if (a == "--sample") o.sample = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--stream") o.stream = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--wizard") o.wizard = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--limit") o.limit_seconds = std::atoi(next().c_str());
        else {
            fprintf(stderr, "qmrobust: unknown option %s\n", a.c_str());
            return false;
        }
    }
    // Listing the seed needs neither Wine nor the agent.
    if (o.list && !o.stub.empty() && !o.seed.empty()) return true;
    if (o.wine_dir.empty() || o.wine_sh.empty() || o.stub.empty() || o.agent.empty() || o.seed.empty() ||
        (!o.full && o.sample == 0)) {
        fprintf(stderr, "usage: qmrobust --wine-dir DIR --wine-sh WINE.SH --stub STUB --agent AGENT --seed TOML "
                        "[--regressions FILE] (--full | --sample N) [--stream N] [--wizard N] [--all-entry-values] "
                        "[--limit SECONDS] [--log FILE]\n");
        return false;
    }
    return true;
}

// The regression list: "silent LABEL" or "wizard N LABEL" a line, '#' comments.
bool load_regressions(const Seed& seed, const std::string& path, std::vector<Mutant>& mutants,
                      std::vector<Run>& runs) {
    // Parses every line before touching `mutants`. A line that names no mutant fails the whole
    // load, and then nothing is appended.
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "qmrobust: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<std::pair<bool, Mutant>> found;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        bool wizard = false;
        int presses = 0;
        std::string label;
        if (line.rfind("silent ", 0) == 0) {
            label = line.substr(7);
        } else if (line.rfind("wizard ", 0) == 0) {
            wizard = true;
            char* end = nullptr;
            presses = (int)std::strtol(line.c_str() + 7, &end, 10);
            // For "wizard 3 entry[12].p2 = -1", strtol reads 3 and leaves `end` at "
            // entry[12]...". substr(1) then drops the separating space.
            label = std::string(end).substr(1);
        }
        Mutant m;
        // A line that starts with neither keyword leaves the label empty and is reported here.
        if (label.empty() || !mutant_from_label(seed, label, m)) {
            fprintf(stderr, "%s:%d: names no mutant: %s\n", path.c_str(), number, line.c_str());
            return false;
        }
        m.next_presses = presses;
        found.push_back({wizard, m});
    }
    const size_t first = mutants.size();
    for (auto& f : found) mutants.push_back(f.second);
    // Pointers are taken only after all pushes. Appending relies on the room that main reserved,
    // so earlier runs' pointers into `mutants` stay valid.
    for (size_t i = 0; i < found.size(); ++i) runs.push_back({&mutants[first + i], found[i].first});
    return true;
}

}  // namespace

// Exits 2 on setup or agent failures, 1 when any run hung or crashed, and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) return 2;

    Seed seed;
    std::string error;
    if (!make_seed(o.seed, o.stub, seed, error)) {
        fprintf(stderr, "qmrobust: %s\n", error.c_str());
        return 2;
    }
    fprintf(stderr, "qmrobust: seed with %d entries, %d sections, a pool of %d bytes, %zu blocks, %zu compressed bytes\n",
            seed.entry_count, seed.section_count, seed.pool_size, seed.block_length_fields.size(),
            seed.compressed.size());

    if (o.list) {
        // The seed's sections and entries, to read a finding's label against.
        const uint8_t* header = &seed.block.stream[4];
        // The install header starts 4 bytes into the decompressed stream. The section records
        // follow it, and then the script entries.
        const auto* sections = (const SectionRecord*)(header + sizeof(InstallHeader));
        const auto* entries = (const ScriptEntry*)(sections + seed.section_count);
        for (int i = 0; i < seed.section_count; ++i)
            printf("section[%d] name %d flags 0x%08x code %d entry_count %d\n", i, sections[i].name,
                   sections[i].flags, sections[i].code, sections[i].entry_count);
        for (int i = 0; i < seed.entry_count; ++i)
            printf("entry[%d] %d %d %d %d %d %d\n", i, entries[i].opcode, entries[i].p0, entries[i].p1, entries[i].p2,
                   entries[i].p3, entries[i].p4);
        return 0;
    }

    // Every mutant lives in one vector that is not resized once runs point into it.
    std::vector<Mutant> mutants = structural_mutants(seed, o.all_entry_values);
    const size_t structural = mutants.size();
    for (Mutant& m : stream_mutants(seed, o.stream)) mutants.push_back(m);
    const size_t silent_count = mutants.size();
    // The reservation leaves room for the wizard copies and up to 100000 regression cases. The
    // push_backs below then do not move elements that runs already point to.
    mutants.reserve(silent_count + o.wizard + 100000);

    std::vector<Run> runs;
    if (o.full) {
        for (size_t i = 0; i < silent_count; ++i) runs.push_back({&mutants[i], false});
    } else {
        const size_t n = std::min(o.sample, silent_count);
        // Takes the middle of each of n equal slices. For 1000 silent mutants and --sample 10 the
        // indices are 50, 150, …, 950.
        for (size_t i = 0; i < n; ++i) runs.push_back({&mutants[i * silent_count / n + (silent_count / n) / 2], false});
    }
    // Wizard runs: structural mutants spread evenly, each with 1 to 6 Next presses.
    for (size_t i = 0; i < o.wizard && structural; ++i) {
        // Spreads the wizard runs over the structural mutants with an offset of 7. For 3000
        // structural mutants and 150 wizard runs the picks are 7, 27, 47, …, and the Next presses
        // cycle through 1 to 6.
        Mutant m = mutants[(i * structural / o.wizard + 7) % structural];
        m.campaign = Campaign::wizard;
        m.next_presses = 1 + (int)(i % 6);
        mutants.push_back(m);
        runs.push_back({&mutants.back(), true});
    }
    std::vector<size_t> regression_runs;
    if (!o.regressions.empty()) {
        const size_t before = runs.size();
        if (!load_regressions(seed, o.regressions, mutants, runs)) return 2;
        for (size_t i = before; i < runs.size(); ++i) regression_runs.push_back(i);
    }
    // A set, so the run loop can ask in one lookup whether run r came from the regression list.
    std::set<size_t> regression_set(regression_runs.begin(), regression_runs.end());

    // These host paths are the Windows paths C:\qmrobust, C:\qmrobust\ctl and C:\qmrobust\target
    // that the agent and command lines use.
    const fs::path drive_c = fs::path(o.wine_dir) / "prefix" / "drive_c";
    const fs::path suite_dir = drive_c / "qmrobust";
    const fs::path control = suite_dir / "ctl";
    fs::create_directories(control);
    const fs::path installer = suite_dir / "qmrobust.exe";
    const fs::path target = suite_dir / "target";

    Agent agent(o, control);
    // The session's time budget allows the limit plus 5 seconds per run. For example, 400 runs at
    // 20 s give 10000 s.
    if (!agent.start(runs.size() * (o.limit_seconds + 5.0))) {
        fprintf(stderr, "qmrobust: the agent did not start (see %s)\n", (control / "agent.log").c_str());
        return 2;
    }

    FILE* log = o.log.empty() ? nullptr : fopen(o.log.c_str(), "w");
    std::map<std::string, Tally> tallies;
    std::vector<std::string> findings;
    // This baseline is taken once. After each run it is replaced by that run's listing, with its
    // new files removed.
    Listing listing = list_drive_c(drive_c);
    const double started = now_seconds();
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const Mutant& m = *run.mutant;
        std::error_code ec;
        // Each run starts with an empty install folder. Errors are ignored because the folder may
        // not exist.
        fs::remove_all(target, ec);
        const Bytes image = mutant_image(seed, m);
        if (image.empty() || !write_atomically(installer, image.data(), image.size())) {
            fprintf(stderr, "qmrobust: cannot write the installer of %s\n", m.label.c_str());
            return 2;
        }
        const std::string command = std::string("\"C:\\qmrobust\\qmrobust.exe\" ") + (run.wizard ? "" : "/S ") +
                                    "/NCRC /D=C:\\qmrobust\\target";
        Result result;
        if (!agent.run(run.wizard ? "wizard" : "silent", m.next_presses, command, result)) {
            fprintf(stderr, "qmrobust: the agent stopped answering at %s\n", m.label.c_str());
            return 2;
        }
        // A hang becomes a script loop only when the mutant changed a jump parameter.
        if (result.outcome == Outcome::hang && changes_a_jump(seed, m)) result.outcome = Outcome::loop;
        Listing after = list_drive_c(drive_c);
        result.outside = compare_listings(listing, after);
        // Files a run created outside go again, so that the next run that
        // creates them is seen too.
        for (const std::string& change : result.outside) {
            // Only created files are deleted. Changed or removed files stay as the run left them,
            // and the listing takes them in, so the next run reports only its own changes.
            if (change[0] != '+') continue;
            fs::remove(drive_c / change.substr(2), ec);
            after.erase(change.substr(2));
        }
        listing = after;

        // Regression cases are tallied under "regression", whatever campaign their mutant has.
        const std::string campaign = regression_set.count(r) ? "regression" : campaign_name(m.campaign);
        Tally& t = tallies[campaign];
        ++t.runs;
        std::string verdict;
        switch (result.outcome) {
        case Outcome::exit: ++t.exits[result.code]; verdict = "exit " + code_text(result.code); break;
        case Outcome::hang: ++t.hangs; verdict = "HANG"; break;
        case Outcome::loop: ++t.loops; verdict = "LOOP"; break;
        case Outcome::crash: ++t.crashes; verdict = "CRASH " + code_text(result.code); break;
        case Outcome::nostart: ++t.nostart; verdict = "not started (error " + std::to_string(result.code) + ")"; break;
        }
        if (!result.outside.empty()) {
            ++t.outside;
            verdict += " OUTSIDE";
        }
        // The line begins "silent LABEL" or "wizard N LABEL", the same form load_regressions
        // reads. A finding's first field can therefore go straight into the regression list.
        std::string line = std::string(run.wizard ? "wizard " + std::to_string(m.next_presses) : "silent") + " " +
                           m.label + "\t" + verdict + "\tboxes " + std::to_string(result.boxes) + "\t" +
                           std::to_string(result.ms) + " ms";
        for (const std::string& text : result.box_texts) line += "\t[" + text + "]";
        for (const std::string& change : result.outside) line += "\t" + change;
        if (log) {
            fprintf(log, "%s\n", line.c_str());
            fflush(log);
        }
        // Every outcome except a clean exit is a finding, and so is a clean exit that wrote
        // outside.
        if (result.outcome != Outcome::exit || !result.outside.empty()) {
            findings.push_back(line);
            fprintf(stderr, "qmrobust: %s\n", line.c_str());
        }
        // Reports progress every 100 runs.
        if ((r + 1) % 100 == 0)
            fprintf(stderr, "qmrobust: %zu of %zu runs, %.0f s\n", r + 1, runs.size(), now_seconds() - started);
    }
    agent.stop();
    if (log) fclose(log);

    printf("%zu runs in %.0f s with %s\n\n", runs.size(), now_seconds() - started, o.stub.c_str());
    print_table(tallies, stdout);
    size_t bad = 0;
    // Only hangs and crashes fail the suite. Script loops, failed starts and writes outside are
    // reported but do not change the exit code.
    for (const auto& [name, t] : tallies) bad += t.hangs + t.crashes;
    if (!findings.empty()) {
        printf("\nfindings:\n");
        for (const std::string& f : findings) printf("%s\n", f.c_str());
    }
    // A summary line that test runners read.
    printf("\n%zu passed, %zu failed\n", runs.size() - bad, bad);
    return bad ? 1 : 0;
}
