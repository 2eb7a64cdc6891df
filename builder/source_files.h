// The builder's view of the payload files on disk: their last-write times as
// the stub stores them, and the walk of a folder of payload files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/image.h"

namespace quillmar {

// A block of the data block is framed by a signed 32-bit length, and blocks
// are found by signed 32-bit offsets: no payload file, and no run of payload
// blocks with their 4-byte lengths, may go past this many bytes.
constexpr uint64_t kMaxBlockBytes = 0x7FFFFFFF;

// The deepest a payload folder's tree may nest. The installer creates and
// writes its files through the platform's ANSI calls, whose paths end at 259
// characters, and every level adds at least two characters: a deeper tree could
// never be installed, and walking one is only slow.
constexpr int kMaxTreeDepth = 128;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Unix time (seconds and nanoseconds) as a Windows FILETIME; -1 for a time
// before 1601, which a FILETIME cannot hold.
int64_t unix_to_file_time(int64_t seconds, int64_t nanoseconds);

// The last-write time of a file as a FILETIME (-1: the file has no usable
// time). False with the reason when the file cannot be examined or is not a
// regular file.
bool file_time(const std::string& path, int64_t& filetime, std::string& error);

struct SourceEntry {
    std::string path;  // relative to the walked folder, '/' between names, UTF-8
    bool directory;
};

// Reads a payload file whole. `already` is what the payload blocks before it
// take (each with its 4-byte length); the file is refused, before a byte of
// it is read, when it or the blocks with it would pass `limit`. Only a
// regular file (or a link to one) is read: a pipe, a device or a folder is
// refused, and a pipe is never waited on, so that nothing can stall the build.
// False with the reason, which does not name the file.
bool read_payload_file(const std::string& path, uint64_t already, Bytes& data, std::string& error,
                       uint64_t limit = kMaxBlockBytes);

// Why `name` (one file or folder name, no path) cannot name a file on
// Windows, or "" when it can: a character that Windows keeps for itself or a
// control character, a device name such as "CON" or "lpt1.txt", or a dot or
// space at the end, which Windows drops.
std::string windows_name_problem(const std::string& name);

// Every file and folder below `root`, in the order they are installed:
// within each folder its files sorted by name (byte order), then each of its
// subfolders, sorted, followed by that subfolder's contents. Links are
// followed; a link back into a folder being walked is an error, as is any
// entry that is neither a file nor a folder, and so is a tree that nests
// more than kMaxTreeDepth folders below `root`. Messages name entries
// relative to `root`.
bool walk_tree(const std::string& root, std::vector<SourceEntry>& entries, std::string& error);

}  // namespace quillmar
