/*
 * Reads the payload files for the builder: their last-write times as FILETIME values, their whole
 * contents within the data block's size limit, the problems a name would meet on Windows, and the
 * install-order list of a folder tree. Windows builds use the Win32 and std::filesystem calls;
 * other builds use POSIX calls. walk_tree checks the root, then hands it to the recursive walk.
 * The walk keeps a stack of canonical ancestor paths: it limits the depth with that stack and uses
 * it to spot a link back into a folder being walked.
 */
#include "builder/source_files.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmar {

namespace fs = std::filesystem;

int64_t unix_to_file_time(int64_t seconds, int64_t nanoseconds) {
    // kFileTimeUnixEpoch divides by 10000000 exactly, so seconds == earliest maps to FILETIME 0
    // plus the nanosecond part.
    const int64_t earliest = -kFileTimeUnixEpoch / 10000000;  // 1601-01-01 in Unix seconds
    // The extra -1 leaves room for nanoseconds / 100 (below 10000000) and the epoch, so the sum
    // below cannot overflow.
    const int64_t latest = (INT64_MAX - kFileTimeUnixEpoch) / 10000000 - 1;
    if (seconds < earliest || seconds > latest) return -1;
    // Example: seconds 1, nanoseconds 500 gives 10000000 + 5 + kFileTimeUnixEpoch.
    int64_t t = seconds * 10000000 + nanoseconds / 100 + kFileTimeUnixEpoch;
    return t < 0 ? -1 : t;
}

bool file_time(const std::string& path, int64_t& filetime, std::string& error) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(fs::u8path(path).c_str(), GetFileExInfoStandard, &data)) {
        error = "cannot examine it (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "it is a folder, not a file";
        return false;
    }
    // The two 32-bit halves form the 64-bit FILETIME; a value with its top bit set turns negative
    // here and is reported as -1, the same "no usable time" as the POSIX path.
    filetime = (int64_t)(((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime);
    if (filetime < 0) filetime = -1;
    return true;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        return false;
    }
    // st_mtim keeps nanoseconds, so the FILETIME keeps 100-ns precision; a time before 1601
    // becomes -1.
    filetime = unix_to_file_time((int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec);
    return true;
#endif
}

namespace {

// Refuses a payload of `size` bytes that would not fit; see read_payload_file.
bool payload_fits(uint64_t size, uint64_t already, uint64_t limit, std::string& error) {
    // Tested on its own first, so that an oversized file gets its own message before the combined
    // sum below is checked.
    if (size > limit) {
        error = "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
                " bytes a payload block can hold";
        return false;
    }
    // Example: already 0x7FFFFF00 and size 0x100 give 0x80000004, past the limit of 0x7FFFFFFF.
    if (already + 4 + size > limit) {
        error = "it holds " + std::to_string(size) + " bytes; with its 4-byte length and the payload blocks before it "
                "the data block would reach " + std::to_string(already + 4 + size) + " bytes, past the " +
                std::to_string(limit) + " bytes its offsets reach";
        return false;
    }
    return true;
}

}  // namespace

bool read_payload_file(const std::string& path, uint64_t already, Bytes& data, std::string& error, uint64_t limit) {
    data.clear();
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    const fs::file_status status = fs::status(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = fs::is_directory(status) ? "it is a folder, not a file" : "it is not a regular file";
        return false;
    }
    const uint64_t size = fs::file_size(p, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The size is checked before read_file runs, so a refused file is never loaded into memory.
    if (!payload_fits(size, already, limit, error)) return false;
    std::string reason;
    // read_file's own reason is not passed on; the caller only sees "read error".
    if (!read_file(path, data, reason)) {
        error = "read error";
        return false;
    }
    // A size that differs from the one queried above means the file was changed between the two
    // calls.
    if (data.size() != size) {
        data.clear();
        error = "it changed while it was read";
        return false;
    }
    return true;
#else
    // Opened without waiting: a pipe with no writer would otherwise hold the
    // build until someone writes to it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ok = false;
    } else {
        ok = payload_fits((uint64_t)st.st_size, already, limit, error);
    }
    if (ok) {
        // One byte more than the size: a file that grew is noticed.
        const size_t size = (size_t)st.st_size;
        data.resize(size + 1);
        size_t got = 0;
        // Reads until the buffer (size + 1 bytes) is full or read returns 0 at end of file; a read
        // cut short by a signal (EINTR) is tried again.
        while (ok && got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                ok = false;
            } else if (n == 0) {
                break;
            } else {
                got += (size_t)n;
            }
        }
        // Catches both cases: fewer bytes when the file shrank, and size + 1 bytes when it grew.
        if (ok && got != size) {
            error = "it changed while it was read";
            ok = false;
        }
        // Drops the extra byte on success; on any failure, data is left empty.
        data.resize(ok ? size : 0);
    }
    // Reached on every path once open succeeded, so the descriptor is always closed.
    close(fd);
    return ok;
#endif
}

std::string windows_name_problem(const std::string& name) {
    for (char c : name) {
        if ((unsigned char)c < 0x20) return "it holds a control character";
        if (std::strchr("<>:\"/\\|?*", c)) return std::string("'") + c + "' is not allowed in a Windows name";
    }
    // "." and ".." are exempt; any other name ending in a dot or space is refused.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..")
        return "Windows drops the dot or space at its end";
    // The device check uses the part before the first dot, with trailing spaces removed and
    // letters in upper case: "lpt1.txt" gives "LPT1" and "Con .log" gives "CON".
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = (char)std::toupper((unsigned char)c);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find(std::begin(devices), std::end(devices), stem) != std::end(devices);
    // Only COM1..COM9 and LPT1..LPT9 count; "COM0" or "COM10" passes.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        device = true;
    if (device) return "'" + stem + "' names a device on Windows";
    return "";
}

namespace {

// Names a folder deep in a tree by its first and last levels, when its
// whole name would swamp the message.
std::string shortened(const std::string& path) {
    // Example: a long "a/b/c/d/e" becomes "a/b/.../e". A path of 160 characters or fewer, one with
    // fewer than two slashes, or one whose second slash is also its last is returned unchanged.
    if (path.size() <= 160) return path;
    size_t second = path.find('/');
    if (second != std::string::npos) second = path.find('/', second + 1);
    const size_t last = path.rfind('/');
    if (second == std::string::npos || last == second) return path;
    return path.substr(0, second) + "/.../" + path.substr(last + 1);
}

// `shown` is the folder as messages name it: relative to the walked root.
bool walk(const fs::path& dir, const std::string& prefix, std::vector<fs::path>& ancestors,
          std::vector<SourceEntry>& entries, std::string& error) {
    // ancestors holds one entry per level entered, so the root is walked with 0; this check fails
    // at a folder kMaxTreeDepth + 1 levels down. The prefix ends in '/', which substr drops from
    // the message.
    if (ancestors.size() > (size_t)kMaxTreeDepth) {
        error = "its folders nest more than " + std::to_string(kMaxTreeDepth) + " levels deep, down to '" +
                shortened(prefix.substr(0, prefix.size() - 1)) + "'";
        return false;
    }
    const std::string shown = prefix.empty() ? std::string("the folder") : "'" + shortened(prefix.substr(0, prefix.size() - 1)) + "'";
    std::error_code ec;
    // canonical resolves links, so a link that points to an ancestor compares equal to it below.
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) {
        error = "cannot read " + shown + ": " + ec.message();
        return false;
    }
    // Only the folders on the current path are compared: a link to a sibling folder is walked
    // again rather than refused.
    for (const fs::path& a : ancestors) {
        if (a == canonical) {
            error = shown + " leads back into a folder that contains it";
            return false;
        }
    }
    std::vector<std::string> files, folders;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = p.filename().u8string();
        // status follows links, so a link is classed by its target; a broken link fails here and
        // ends the whole walk.
        fs::file_status status = fs::status(p, ec);
        if (ec) {
            error = "cannot examine '" + shortened(prefix + name) + "': " + ec.message();
            return false;
        }
        if (fs::is_directory(status)) {
            folders.push_back(name);
        } else if (fs::is_regular_file(status)) {
            files.push_back(name);
        } else {
            error = "'" + shortened(prefix + name) + "' is neither a file nor a folder";
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + shown + ": " + ec.message();
        return false;
    }
    // std::string comparison sorts by byte order, which gives the install order described with
    // walk_tree.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : files) entries.push_back({prefix + f, false});
    ancestors.push_back(canonical);
    for (const std::string& f : folders) {
        // Each folder's entry comes right before its contents, which the recursive call appends.
        entries.push_back({prefix + f, true});
        if (!walk(dir / fs::u8path(f), prefix + f + "/", ancestors, entries, error)) return false;
    }
    // Popped only on success; after a failure the whole walk ends anyway.
    ancestors.pop_back();
    return true;
}

}  // namespace

bool walk_tree(const std::string& root, std::vector<SourceEntry>& entries, std::string& error) {
    std::vector<fs::path> ancestors;
    std::error_code ec;
    fs::path dir = fs::u8path(root);
    // On failure, entries keep whatever was gathered before the error.
    entries.clear();
    fs::file_status status = fs::status(dir, ec);
    // Tested before ec so that a missing root gets its own message, whatever ec holds.
    if (status.type() == fs::file_type::not_found) {
        error = "it does not exist";
        return false;
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!fs::is_directory(status)) {
        error = "it is not a folder";
        return false;
    }
    return walk(dir, "", ancestors, entries, error);
}

}  // namespace quillmar
