/*
 * Checks the source-tree helpers against real files in the system temp folder: walk_tree's order
 * and refusals, read_payload_file's size limits, windows_name_problem's verdicts, and file_time
 * with unix_to_file_time. Tests that touch the disk build their files through Tree. Tree starts
 * from an empty folder and removes it when it goes out of scope. Each test then compares the
 * helper's output or its error text word for word, so rewording a message in the builder means
 * changing the expected text here.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/source_files.h"
#include "tests/file_helpers.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// A scratch folder under the temp path. The constructor removes whatever an earlier, interrupted
// run left under the same name, so each test starts from an empty folder.
struct Tree {
    fs::path dir;
    explicit Tree(const char* name) : dir(fs::temp_directory_path() / name) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Tree() { fs::remove_all(dir); }
    // Writes through the shared test helper; the default content makes the file non-empty.
    void file(const std::string& name, const std::string& content = "x") {
        test_files::write_text(dir / name, content);
    }
    void folder(const std::string& name) { fs::create_directories(dir / name); }
    std::string path(const std::string& name = "") const { return (dir / name).string(); }
};

// Flattens entries to their relative paths, with a trailing slash on folders, so one vector
// comparison checks both the order and which entries are folders.
std::vector<std::string> listed(const std::vector<SourceEntry>& entries) {
    std::vector<std::string> names;
    for (const SourceEntry& e : entries) names.push_back(e.path + (e.directory ? "/" : ""));
    return names;
}

TEST(SourceFiles, WalkListsFilesThenSubfoldersSortedByName) {
    Tree t("qm_walk_order");
    // Created out of order: the walk sorts.
    for (const char* name : {"z/last.txt", "b.txt", "m/n/deep.txt", "A.txt", "m/x.txt", "a.txt"}) t.file(name);
    t.folder("m/empty");
    std::vector<SourceEntry> entries;
    std::string error;
    ASSERT_TRUE(walk_tree(t.path(), entries, error)) << error;
    // Within each folder the files come first in byte order, so 'A.txt' sorts before 'a.txt'. Then
    // each subfolder is listed, followed at once by its own contents. 'm/empty/' appears with
    // nothing under it and comes before 'm/n/'.
    EXPECT_EQ(listed(entries), (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "m/", "m/x.txt", "m/empty/",
                                                         "m/n/", "m/n/deep.txt", "z/", "z/last.txt"}));
    // A link to a file is walked as the file it names.
    fs::create_symlink(t.dir / "a.txt", t.dir / "link.txt");
    // The same vector is passed again and ends with just one entry, so walk_tree replaces what it
    // holds rather than appending. Paths are relative to the new root.
    ASSERT_TRUE(walk_tree(t.path("m/n"), entries, error)) << error;
    EXPECT_EQ(listed(entries), std::vector<std::string>{"deep.txt"});
}

TEST(SourceFiles, WalkRefusesLoopsOddEntriesAndMissingFolders) {
    struct Case {
        const char* what;
        void (*make)(Tree&);
        const char* root;
        const char* error;
    };
    // Each case builds a tree, walks 'top' and expects failure with the given text. Names in the
    // messages are relative to the root being walked.
    const Case cases[] = {
        {"link back to an enclosing folder", [](Tree& t) { t.folder("top/sub"); fs::create_directory_symlink(t.dir / "top", t.dir / "top/sub/up"); },
         "top", "'sub/up' leads back into a folder that contains it"},
        {"named pipe", [](Tree& t) { t.folder("top"); ASSERT_EQ(mkfifo(t.path("top/pipe").c_str(), 0600), 0); },
         "top", "'pipe' is neither a file nor a folder"},
        {"link to the folder it is in", [](Tree& t) { t.folder("top"); fs::create_directory_symlink(".", t.dir / "top/here"); },
         "top", "'here' leads back into a folder that contains it"},
        {"link to itself", [](Tree& t) { t.folder("top"); fs::create_symlink("self", t.dir / "top/self"); },
         "top", "cannot examine 'self': Too many levels of symbolic links"},
        {"dangling link", [](Tree& t) { t.folder("top"); fs::create_symlink(t.dir / "nowhere", t.dir / "top/gone"); },
         "top", "cannot examine 'gone': No such file or directory"},
        {"missing root", [](Tree&) {}, "top", "it does not exist"},
        {"root is a file", [](Tree& t) { t.file("top"); }, "top", "it is not a folder"},
    };
    // A fresh Tree per case under one name: its destructor clears the folder before the next case
    // recreates it.
    for (const Case& c : cases) {
        Tree t("qm_walk_errors");
        c.make(t);
        std::vector<SourceEntry> entries;
        std::string error;
        EXPECT_FALSE(walk_tree(t.path(c.root), entries, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(SourceFiles, WalkStopsBelowTheDeepestTreeItTakes) {
    // A tree exactly kMaxTreeDepth folders deep is walked; one more is refused.
    for (int extra : {0, 1}) {
        Tree t("qm_walk_depth");
        std::string path;
        // Builds a path of kMaxTreeDepth + extra components 'd/d/...'. With extra 1 the deepest
        // folder is one level past the limit.
        for (int level = 0; level < kMaxTreeDepth + extra; ++level) path += (level ? "/d" : "d");
        t.file(path + "/bottom.txt");
        std::vector<SourceEntry> entries;
        std::string error;
        if (extra == 0) {
            ASSERT_TRUE(walk_tree(t.path(), entries, error)) << error;
            // The file is listed last because it sits at the bottom of the only folder chain.
            EXPECT_EQ(entries.back().path, path + "/bottom.txt");
        } else {
            EXPECT_FALSE(walk_tree(t.path(), entries, error));
            EXPECT_EQ(error, "its folders nest more than 128 levels deep, down to 'd/d/.../d'");
        }
    }
}

TEST(SourceFiles, ReadsOnlyRegularPayloadFilesThatFitTheDataBlock) {
    Tree t("qm_read_payload");
    t.file("ten.bin", "0123456789");
    t.folder("folder");
    ASSERT_EQ(mkfifo(t.path("pipe").c_str(), 0600), 0);
    fs::create_symlink(t.dir / "ten.bin", t.dir / "link.bin");
    // Sparse: a file past a block's signed 32-bit length, with no data on the disk.
    t.file("huge.bin", "");
    fs::resize_file(t.dir / "huge.bin", kMaxBlockBytes + 1);

    struct Case {
        const char* name;
        uint64_t already, limit;
        const char* error;  // "" when the file is read
    };
    // already is the bytes the earlier payload blocks take, and limit is the furthest the data
    // block's offsets reach. A file fits when already + 4 + its size is at most limit: 86 + 4 + 10
    // = 100 passes, while 87 gives 101 and is refused.
    const Case cases[] = {
        {"ten.bin", 0, kMaxBlockBytes, ""},
        {"link.bin", 0, kMaxBlockBytes, ""},
        {"ten.bin", 86, 100, ""},  // 86 + 4 + 10: just fits
        {"ten.bin", 87, 100,
         "it holds 10 bytes; with its 4-byte length and the payload blocks before it the data block would reach "
         "101 bytes, past the 100 bytes its offsets reach"},
        {"ten.bin", 0, 9, "it holds 10 bytes, more than the 9 bytes a payload block can hold"},
        {"huge.bin", 0, kMaxBlockBytes, "it holds 2147483648 bytes, more than the 2147483647 bytes a payload block can hold"},
        {"folder", 0, kMaxBlockBytes, "it is a folder, not a file"},
        {"pipe", 0, kMaxBlockBytes, "it is not a regular file"},  // refused at once, not waited on
        {"missing", 0, kMaxBlockBytes, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.already));
        // Starts non-empty so the checks show that a read replaces the buffer's contents and a
        // refusal leaves it empty.
        Bytes data = {1, 2, 3};
        std::string error;
        const bool ok = read_payload_file(t.path(c.name), c.already, data, error, c.limit);
        // An empty expected error marks a case that must succeed.
        EXPECT_EQ(ok, *c.error == 0);
        if (ok) {
            EXPECT_EQ(std::string(data.begin(), data.end()), "0123456789");
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(data.empty());
        }
    }
}

TEST(SourceFiles, NamesWindowsCannotHoldAreTold) {
    struct Case {
        const char* name;
        const char* problem;  // "" for a good name
    };
    // Device names match in any letter case and only as the whole base name, before an extension
    // or trailing spaces. Longer names such as CONSOLE and numbers such as COM0 or LPT10 pass.
    const Case cases[] = {
        {"readme.txt", ""},
        {"a{1} 'q' #.txt", ""},
        {".hidden", ""},
        {"CONSOLE.txt", ""},
        {"COM0", ""},
        {"LPT10", ""},
        {"a:b.txt", "':' is not allowed in a Windows name"},  // would be a stream of the file "a"
        {"c\\d.txt", "'\\' is not allowed in a Windows name"},  // would go into a folder "c"
        {"q?.txt", "'?' is not allowed in a Windows name"},
        {"say \"hi\"", "'\"' is not allowed in a Windows name"},
        {"tab\there", "it holds a control character"},
        {"trailing.", "Windows drops the dot or space at its end"},
        {"trailing ", "Windows drops the dot or space at its end"},
        {"con", "'CON' names a device on Windows"},
        {"Nul.txt", "'NUL' names a device on Windows"},
        {"lpt1.log", "'LPT1' names a device on Windows"},
        {"COM9 .txt", "'COM9' names a device on Windows"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_name_problem(c.name), c.problem) << c.name;
}

TEST(SourceFiles, FileTimeIsTheLastWriteTimeAsAFiletime) {
    Tree t("qm_file_time");
    t.file("f.txt");
    // 2020-01-02 03:04:05.5 UTC.
    struct timespec times[2] = {{1577934245, 500000000}, {1577934245, 500000000}};
    // Sets the access and modification times to the same instant. The FILETIME read back counts
    // 100-nanosecond steps, so the half second appears as the final 5000000.
    ASSERT_EQ(utimensat(AT_FDCWD, t.path("f.txt").c_str(), times, 0), 0);
    int64_t filetime = 0;
    std::string error;
    ASSERT_TRUE(file_time(t.path("f.txt"), filetime, error)) << error;
    EXPECT_EQ(filetime, 132224078455000000LL);

    t.folder("d");
    // Folders and missing paths fail with the same texts read_payload_file gives, written into the
    // one reused error string.
    EXPECT_FALSE(file_time(t.path("d"), filetime, error));
    EXPECT_EQ(error, "it is a folder, not a file");
    EXPECT_FALSE(file_time(t.path("missing"), filetime, error));
    EXPECT_EQ(error, "No such file or directory");

    struct Case {
        int64_t seconds, nanoseconds, filetime;
    };
    // The cases show seconds mapped to 100 ns steps offset by kFileTimeUnixEpoch. Nanoseconds
    // below one step are dropped, so 199 ns adds 1. -1 marks a time before 1601 or one too large
    // to hold, as with INT64_MAX / 2 seconds.
    const Case cases[] = {
        {0, 0, kFileTimeUnixEpoch},
        {0, 199, kFileTimeUnixEpoch + 1},  // 100 ns steps, truncated
        {-11644473600LL, 0, 0},            // 1601-01-01
        {-11644473601LL, 0, -1},           // before what a FILETIME holds
        {INT64_MAX / 2, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(unix_to_file_time(c.seconds, c.nanoseconds), c.filetime) << c.seconds;
}

}  // namespace
}  // namespace quillmar
