// The file-system services in-process: recursive delete, rename and delete at
// the next restart, directory creation, process launch and shortcuts. Every
// test works in a directory of its own under the temporary folder and removes
// it afterwards.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine/status.h"
#include "fs/delete_tree.h"
#include "fs/directories.h"
#include "fs/paths.h"
#include "fs/process.h"
#include "fs/reboot_ops.h"
#include "fs/shortcut.h"
#include "tests/file_helpers.h"
#include "tests/windows/code_page.h"
#include "tests/windows/pending_renames.h"
#include "ui/common_controls.h"

namespace {

#define KATAKANA_SO "\x83\x5C"  // one character in code page 932; its second byte is a backslash

// ---- Scratch directories -----------------------------------------------------------

std::wstring widen(const std::string& s) {
    // Sized with one wide character per input byte plus the terminator. With a length of -1 the
    // converted count n includes the terminator, so n - 1 drops it: "ab" gives n = 3 and a length
    // of 2. A failed conversion returns 0 and leaves an empty string.
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], (int)w.size());
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

// Removes a tree whatever its attributes, without any of the code under test.
void remove_all(const std::wstring& dir) {
    // Each entry's attributes are reset to normal before it is removed, so read-only, hidden and
    // system files and directories do not block the delete. Failures are ignored, because this
    // only cleans up after a test.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A reparse point is removed as the link itself and never entered. This keeps the
            // cleanup from deleting what a directory link points to. RemoveDirectoryW handles
            // directory links, and DeleteFileW handles file links.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_all(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The directory's own attributes are reset last, once its contents are gone, so a read-only
    // scratch directory can still be removed.
    SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(dir.c_str());
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_directory(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

using test_files::read_text;
using test_files::write_text;

// Names found directly in a directory, "." and ".." left out, sorted.
std::vector<std::string> listing(const std::string& dir) {
    // A missing or unreadable directory gives an empty list. Sorting lets tests compare listings
    // without depending on the order FindNextFileA returns.
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory under the temporary folder, removed with all it holds.
class ScratchDir {
public:
    // Names combine the process id with a per-process counter. Concurrent test processes and
    // several ScratchDirs in one test (as in StartProcess) therefore never share a directory. A
    // leftover from an earlier run with the same name is removed before the directory is created.
    ScratchDir() {
        static int counter = 0;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // GetTempPathA returns a path that ends in a backslash, so the name is appended directly.
        path_ = std::string(temp) + "qmfs" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
        remove_all(widen(path_));
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchDir() { remove_all(widen(path_)); }
    const std::string& path() const { return path_; }
    // Joins with a single backslash. The relative part may itself hold backslashes, as in scratch
    // / "a\\b\\c".
    std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

private:
    std::string path_;
};

// Keeps and restores the current directory.
class CurrentDirectory {
public:
    // saved_ holds at most MAX_PATH characters; the destructor changes back to it, so a test that
    // changes directory cannot affect later tests.
    explicit CurrentDirectory(const std::string& dir) {
        GetCurrentDirectoryA(MAX_PATH, saved_);
        SetCurrentDirectoryA(dir.c_str());
    }
    ~CurrentDirectory() { SetCurrentDirectoryA(saved_); }

private:
    char saved_[MAX_PATH];
};

// A 1024-byte path buffer followed by guard bytes that nothing may touch.
struct GuardedPath {
    // Every byte starts as 0x7E, and the path is copied with its terminator over the front. The
    // callee must leave every byte from PATH_BUFFER_SIZE onward unchanged, and guard_intact checks
    // exactly that range.
    static const int GUARD = 64;
    char bytes[PATH_BUFFER_SIZE + GUARD];
    explicit GuardedPath(const std::string& path) {
        std::memset(bytes, 0x7E, sizeof(bytes));
        std::memcpy(bytes, path.c_str(), path.size() + 1);
    }
    bool guard_intact() const {
        for (int i = PATH_BUFFER_SIZE; i < PATH_BUFFER_SIZE + GUARD; ++i)
            if (bytes[i] != 0x7E) return false;
        return true;
    }
};

// A long path of `length` characters: the scratch directory and then levels
// of "a" characters.
std::string long_path(const std::string& start, size_t length) {
    // A backslash goes in whenever the length is a multiple of 50, so no level is longer than 49
    // characters. The loop stops exactly at `length`, which lets callers assert path.size() ==
    // length.
    std::string path = start + "\\";
    while (path.size() < length) path += (path.size() % 50 == 0) ? '\\' : 'a';
    // A path that would end on a separator gets 'a' in its place. The result names a file or
    // directory, never a trailing separator.
    if (path.back() == '\\') path.back() = 'a';
    return path;
}

// ---- Recursive delete --------------------------------------------------------------

// The details list, on which delete_tree's status lines can be read.
class DeleteTree : public engine_test::Script {
protected:
    // The two status strings are replaced by fixed prefixes so each line can be matched as
    // "Delete: " or "Remove: " followed by the path. The script is a single OP_RETURN, loaded only
    // to have the header and strings in place.
    void SetUp() override {
        init_common_controls();
        model_.entries = {{OP_RETURN, 0, 0, 0, 0, 0}};
        model_.languages[0].strings[LS_LOG_FILE_DELETED] = text("Delete: ");
        model_.languages[0].strings[LS_LOG_DIR_REMOVED] = text("Remove: ");
        load();
        // A report-mode list view with one column, which detail_list routes the status lines into.
        // lines() reads them back from it.
        list_ = CreateWindowA(WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0, 300, 120, nullptr,
                              nullptr, nullptr, nullptr);
        ASSERT_NE(list_, nullptr);
        LVCOLUMNA column{};
        column.mask = LVCF_WIDTH;
        column.cx = 10;
        SendMessageA(list_, LVM_INSERTCOLUMNA, 0, (LPARAM)&column);
        detail_list = list_;
        detail_output_flags = 1;
    }
    void TearDown() override {
        // detail_list is cleared before the window is destroyed, so no status line can be sent to
        // a destroyed handle. detail_output_flags goes back to 3, the value TearDown leaves for
        // later tests.
        detail_list = nullptr;
        detail_output_flags = 3;
        DestroyWindow(list_);
        Script::TearDown();
    }
    void set_no_root_dir(bool on) {
        // Only the one byte at misc_flags' offset in header_block is edited. Just the
        // MISC_NO_ROOT_DIR bit changes, and the other bits in that byte are kept.
        uint8_t& flags = header_block[offsetof(InstallHeader, misc_flags)];
        flags = on ? (flags | MISC_NO_ROOT_DIR) : (flags & ~MISC_NO_ROOT_DIR);
    }
    std::vector<std::string> lines() {
        std::vector<std::string> all;
        const int n = (int)SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < n; ++i) {
            // Each item is read as item 0's text through a 2048-byte buffer, so lines longer than
            // that come back cut.
            char text[2048] = "";
            LVITEMA item{};
            item.pszText = text;
            item.cchTextMax = sizeof(text);
            SendMessageA(list_, LVM_GETITEMTEXTA, i, (LPARAM)&item);
            all.push_back(text);
        }
        return all;
    }
    void clear_lines() { SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0); }
    // Runs delete_tree on a copy of the path in a 1024-byte buffer and checks
    // that the buffer holds the path again afterwards.
    void run(const std::string& path, int32_t recursive) {
        // delete_tree works in place on the buffer and may write into it while walking the tree.
        // The check after the call requires the buffer to hold exactly the given path again.
        char buffer[PATH_BUFFER_SIZE];
        lstrcpyA(buffer, path.c_str());
        delete_tree(buffer, recursive);
        EXPECT_EQ(std::string(buffer), path);
    }

    HWND list_ = nullptr;
    // Constructed with the fixture, so every test gets its own directory. It is removed when the
    // fixture is destroyed, after TearDown.
    ScratchDir scratch_;
};

TEST_F(DeleteTree, NestedTreeGoesDepthFirstWithALineForEveryEntry) {
    const std::string root = scratch_ / "tree";
    const std::vector<std::string> dirs = {"", "sub1", "sub1\\deep", "sub1\\deep\\deeper", "sub2", "empty"};
    // Read-only, hidden and system files; names that begin with dots are
    // ordinary entries.
    const std::map<std::string, DWORD> files = {
        {"top.txt", FILE_ATTRIBUTE_READONLY},
        {".dotted", FILE_ATTRIBUTE_NORMAL},
        {"..twice", FILE_ATTRIBUTE_HIDDEN},
        {"sub1\\b.bin", FILE_ATTRIBUTE_NORMAL},
        {"sub1\\deep\\c", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"sub1\\deep\\deeper\\d.txt", FILE_ATTRIBUTE_READONLY},
        {"sub2\\e.txt", FILE_ATTRIBUTE_SYSTEM},
    };
    // Every directory, the root included, must produce one Remove line and every file one Delete
    // line. The sorted comparison checks the set of lines, and the loop below checks their order.
    std::vector<std::string> expected;
    for (const std::string& d : dirs) {
        const std::string path = d.empty() ? root : root + "\\" + d;
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
        expected.push_back("Remove: " + path);
    }
    for (const auto& f : files) {
        write_text(root + "\\" + f.first, "x");
        SetFileAttributesA((root + "\\" + f.first).c_str(), f.second);
        expected.push_back("Delete: " + root + "\\" + f.first);
    }

    run(root, 1);
    EXPECT_FALSE(exists(root));

    const std::vector<std::string> got = lines();
    std::vector<std::string> sorted_got = got, sorted_expected = expected;
    std::sort(sorted_got.begin(), sorted_got.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted_got, sorted_expected);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got.back(), "Remove: " + root) << "the given directory goes last";
    // Depth first: the lines of everything below a directory come directly
    // before the directory's own line.
    for (size_t i = 0; i < got.size(); ++i) {
        // For each Remove line, count the expected lines that lie below its directory; exactly
        // that many lines must come just before it. For root\sub1\deep that is 3: the Remove of
        // deeper, the Delete of c and the Delete of deeper\d.txt.
        if (got[i].rfind("Remove: ", 0) != 0) continue;
        const std::string below = got[i].substr(8) + "\\";
        size_t count = 0;
        for (const std::string& e : expected)
            if (e.find(below) != std::string::npos) ++count;
        // Checked before subtracting, because i - count is unsigned and would wrap around if a
        // directory's line came too early.
        ASSERT_GE(i, count);
        for (size_t k = i - count; k < i; ++k) EXPECT_NE(got[k].find(below), std::string::npos) << got[k];
    }
}

TEST_F(DeleteTree, WithoutTheFlagOnlyAnEmptyDirectoryGoes) {
    const std::string full = scratch_ / "full", empty = scratch_ / "empty";
    CreateDirectoryA(full.c_str(), nullptr);
    CreateDirectoryA(empty.c_str(), nullptr);
    write_text(full + "\\keep.txt", "keep");

    // Without the recursive flag the full directory and its file stay. Its Remove line is still
    // written, so the line records the attempt, not whether it succeeded.
    run(full, 0);
    EXPECT_TRUE(exists(full + "\\keep.txt"));
    run(empty, 0);
    EXPECT_FALSE(exists(empty));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Remove: " + full, "Remove: " + empty}));
}

TEST_F(DeleteTree, PathsThatAreNoDirectoryToEmptyOnlyTryTheRemoval) {
    const std::string dir = scratch_ / "dir";
    CreateDirectoryA(dir.c_str(), nullptr);
    write_text(dir + "\\a.txt", "a");
    write_text(dir + "\\b.log", "b");
    write_text(scratch_ / "plain.txt", "file");
    CurrentDirectory in_scratch(scratch_.path());

    // With roots refused, "C:\\" is tried only as a removal, and C:\windows must still exist
    // afterwards. Every case must give exactly its one Remove line and no Delete line. The
    // wildcard patterns must not empty dir.
    set_no_root_dir(true);
    const struct {
        std::string path;
        const char* what;
    } cases[] = {
        {"C:\\", "a drive root while roots are refused"},
        {"dir", "a relative path"},
        {dir + "\\*.txt", "a wildcard pattern"},
        {dir + "\\*.*", "the enumeration pattern itself"},
        {scratch_ / "missing", "a missing directory"},
        {scratch_ / "plain.txt", "a file"},
    };
    for (const auto& c : cases) {
        clear_lines();
        run(c.path, 1);
        EXPECT_EQ(lines(), std::vector<std::string>{"Remove: " + c.path}) << c.what;
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.txt", "b.log"}));
    EXPECT_EQ(read_text(scratch_ / "plain.txt"), "file");
    EXPECT_TRUE(is_directory("C:\\windows"));
}

TEST_F(DeleteTree, DeepChainIsRemovedWithoutNestingCalls) {
    // As deep as the platform's ANSI paths allow: one level per two characters.
    std::string path = scratch_ / "d";
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    int levels = 1;
    // Each level adds two characters ("\\d") until the path nears MAX_PATH. The loop ends after
    // more than 100 levels, or the assertion below fails.
    while (path.size() + 2 < MAX_PATH - 12) {
        path += "\\d";
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path.size();
        // Every level created in the loop holds a file f, but the top "d" does not. With `levels`
        // directories that gives `levels` Remove lines and `levels - 1` Delete lines, hence 2 *
        // levels - 1.
        write_text(path + "\\f", "");
        ++levels;
    }
    ASSERT_GT(levels, 100);
    run(scratch_ / "d", 1);
    EXPECT_FALSE(exists(scratch_ / "d"));
    EXPECT_EQ(lines().size(), (size_t)(2 * levels - 1));
}

TEST_F(DeleteTree, LongPathsNeverWritePastTheBuffer) {
    // A pattern that would not fit leaves the buffer as it is; one that just
    // fits ends exactly at the last byte.
    for (size_t length : {1018u, 1019u, 1020u, 1023u}) {
        // These paths are never created on disk. The test only checks that delete_tree builds its
        // patterns inside the buffer: guard bytes untouched, and the path restored.
        const std::string path = long_path(scratch_.path(), length);
        ASSERT_EQ(path.size(), length);
        GuardedPath buffer(path);
        delete_tree(buffer.bytes, 1);
        EXPECT_TRUE(buffer.guard_intact()) << length;
        EXPECT_EQ(std::string(buffer.bytes), path) << length;
    }
}

// Runs a program of the host system (Wine starts those too) and waits until
// `done` holds; false when it never does.
template <typename Done>
bool host_command(std::string command, Done done) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessA may write into its command line, so it gets a writable, NUL-terminated copy
    // rather than command.c_str().
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // A host program has no process handle to wait on.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    // Polls `done` every 50 ms, up to 100 times (about five seconds). The final call decides the
    // result, so a condition that holds just after the last sleep still counts.
    for (int i = 0; i < 100 && !done(); ++i) Sleep(50);
    return done();
}

// The host system's name for a Windows path ("" outside Wine).
std::string unix_path(const std::string& path) {
    typedef char*(CDECL * UnixName)(const WCHAR*);
    // wine_get_unix_file_name is looked up by name in kernel32. On Windows it is absent, so the
    // function returns "", and tests use that to detect Wine.
    UnixName unix_name = (UnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    char* name = unix_name ? unix_name(widen(path).c_str()) : nullptr;
    if (!name) return "";
    std::string result = name;
    // The name is released with HeapFree on the process heap after it is copied into the
    // std::string.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// A directory link inside the tree is removed as a link; what it points to is
// never entered. The link is a symbolic link of the host system, which Wine
// shows as a directory reparse point.
TEST_F(DeleteTree, DirectoryLinksAreNotFollowed) {
    const std::string outside = scratch_ / "outside", tree = scratch_ / "tree", link = tree + "\\link";
    CreateDirectoryA(outside.c_str(), nullptr);
    CreateDirectoryA(tree.c_str(), nullptr);
    write_text(outside + "\\precious.txt", "keep me");
    write_text(tree + "\\own.txt", "own");
    const std::string outside_unix = unix_path(outside), link_unix = unix_path(link);
    // Skipped unless both Wine and the host's ln are present. Creating the link is left to the
    // host because the test makes it with the host's own ln.
    if (outside_unix.empty() || !exists("Z:\\bin\\ln")) GTEST_SKIP() << "needs Wine and the host's ln";
    ASSERT_TRUE(host_command("Z:\\bin\\ln -s \"" + outside_unix + "\" \"" + link_unix + "\"", [&] { return exists(link); }));
    const DWORD link_attributes = GetFileAttributesA(link.c_str());
    // Only an EXPECT: a platform that shows the link as an ordinary directory fails this check but
    // still runs the rest.
    EXPECT_TRUE(link_attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the platform does not show links as such";

    run(tree, 1);
    EXPECT_EQ(read_text(outside + "\\precious.txt"), "keep me");
    EXPECT_FALSE(exists(tree + "\\own.txt"));
    const std::vector<std::string> got = lines();
    EXPECT_NE(std::find(got.begin(), got.end(), "Remove: " + link), got.end());
    // No line may name precious.txt, which shows the walk never went through the link into
    // outside.
    for (const std::string& l : got) EXPECT_EQ(l.find("precious"), std::string::npos) << l;
    // Wine cannot remove a host link as a directory; the host removes it.
    if (exists(link)) host_command("Z:\\bin\\rm \"" + link_unix + "\"", [&] { return !exists(link); });
}

// ---- Rename and delete at the next restart -------------------------------------------

TEST(TextSearch, FirstOccurrenceWithinTheLimit) {
    // Cases for find_text(text, pattern, limit). The match must end within the first `limit`
    // bytes. For "abcabc" and "bc", limit 2 finds nothing, because the match at 1 ends at 3, while
    // limit 3 finds offset 1. An empty pattern matches at 0 for any limit.
    struct Case {
        const char* text;
        size_t text_size;  // bytes of `text` including embedded NULs
        const char* pattern;
        int32_t limit;
        int expected;  // offset, -1 for none
    };
    const Case cases[] = {
        {"abcabc", 6, "bc", -1, 1},
        {"abcabc", 6, "ca", -1, 2},
        {"abcabc", 6, "bc", 2, -1},   // the first occurrence ends past the limit
        {"abcabc", 6, "bc", 3, 1},    // ... and wholly inside it
        {"abcabc", 6, "abc", 3, 0},
        {"abcabc", 6, "abc", 5, 0},
        {"xxabc", 5, "abc", 4, -1},
        {"abc", 3, "abcd", -1, -1},
        {"abc", 3, "", -1, 0},
        {"abc", 3, "", 0, 0},
        {"", 0, "a", -1, -1},
        {"aBc", 3, "bc", -1, -1},      // byte-exact
        {"[rename]\r\n", 10, "[Rename]\r\n", -1, -1},
        {"ab\0cd", 5, "cd", -1, -1},   // the scan stops at a NUL
        {"ab\0cd", 5, "cd", 5, -1},
        {"aab", 3, "ab", -1, 1},
        {"abcabc", 6, "bc", -5, 1},    // every negative limit means up to the NUL
    };
    for (const Case& c : cases) {
        // Built with an explicit size so embedded NULs stay in the text; find_text then sees the
        // bytes after the NUL only through the string's buffer.
        const std::string text(c.text, c.text_size);
        const char* found = find_text(text.c_str(), c.pattern, c.limit);
        EXPECT_EQ(found ? (int)(found - text.c_str()) : -1, c.expected)
            << '"' << c.text << "\" \"" << c.pattern << "\" " << c.limit;
    }
}

std::string short_name(const std::string& path) {
    char buffer[MAX_PATH];
    const DWORD n = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
    // GetShortPathNameA returns the needed size when the buffer is too small, and 0 on failure.
    // Both give a placeholder, so a compare against it fails visibly instead of matching an empty
    // string.
    return n && n < MAX_PATH ? std::string(buffer) : "<no short name>";
}

class WininitRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = scratch_ / "wininit.ini";
        source_ = scratch_ / "Source file with a long name.dll";
        other_ = scratch_ / "other.dll";
        target_ = scratch_ / "Target file with a long name.dll";
        write_text(source_, "s");
        write_text(other_, "o");
        write_text(target_, "t");
        // A rename line puts the target's short name first and the source's second, each as a
        // short name, ending in CRLF.
        source_line_ = short_name(target_) + "=" + short_name(source_) + "\r\n";
        // The source name has spaces and is longer than 8.3, so a platform that makes short names
        // must give a different one. Without short names the test fails here.
        ASSERT_NE(short_name(source_), source_) << "the platform gives no short names";
    }
    ScratchDir scratch_;
    std::string ini_, source_, other_, target_, source_line_;
};

// Worked cases: the header is matched byte-exact and only with its CRLF, so "[rename]" or
// "[Rename]\n" gets a new section appended. The new line goes directly after the first matching
// header. A line already in that section is not added twice, while a copy above the section or a
// longer line with the same start does not count.
TEST_F(WininitRequest, EditsTheRenameSection) {
    const std::string line = source_line_;
    const struct {
        const char* what;
        bool present;
        std::string before, after;
    } cases[] = {
        {"no file", false, "", "[Rename]\r\n" + line},
        {"an empty file", true, "", "[Rename]\r\n" + line},
        {"other sections only", true, "[boot]\r\nx=1\r\n", "[boot]\r\nx=1\r\n[Rename]\r\n" + line},
        {"no final line break", true, "x=1", "x=1[Rename]\r\n" + line},
        {"a section with lines", true, "[a]\r\n[Rename]\r\nA=B\r\n[z]\r\nq=r\r\n",
         "[a]\r\n[Rename]\r\n" + line + "A=B\r\n[z]\r\nq=r\r\n"},
        {"a section header at the very end", true, "[Rename]\r\n", "[Rename]\r\n" + line},
        {"the line present already", true, "[Rename]\r\nA=B\r\n" + line + "[z]\r\n",
         "[Rename]\r\nA=B\r\n" + line + "[z]\r\n"},
        {"the line only above the section", true, line + "[Rename]\r\nA=B\r\n", line + "[Rename]\r\n" + line + "A=B\r\n"},
        {"a longer line that starts alike", true, "[Rename]\r\n" + line.substr(0, line.size() - 2) + ".old\r\n",
         "[Rename]\r\n" + line + line.substr(0, line.size() - 2) + ".old\r\n"},
        {"the header in other letter case", true, "[rename]\r\nA=B\r\n", "[rename]\r\nA=B\r\n[Rename]\r\n" + line},
        {"a header line without its carriage return", true, "[Rename]\nA=B\n", "[Rename]\nA=B\n[Rename]\r\n" + line},
        {"a NUL before the section", true, std::string("x\0[Rename]\r\n", 12),
         std::string("x\0[Rename]\r\n", 12) + "[Rename]\r\n" + line},
        {"two sections", true, "[Rename]\r\nA=B\r\n[Rename]\r\nC=D\r\n",
         "[Rename]\r\n" + line + "A=B\r\n[Rename]\r\nC=D\r\n"},
    };
    for (const auto& c : cases) {
        DeleteFileA(ini_.c_str());
        if (c.present) write_text(ini_, c.before);
        EXPECT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), target_.c_str()), 1) << c.what;
        EXPECT_EQ(read_text(ini_), c.after) << c.what;
    }
}

TEST_F(WininitRequest, RepeatedAndFurtherRequests) {
    // A deletion is written as "NUL=" followed by the short name of the file to delete.
    const std::string deletion = "NUL=" + short_name(other_) + "\r\n";
    ASSERT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), target_.c_str()), 1);
    ASSERT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), target_.c_str()), 1);
    EXPECT_EQ(read_text(ini_), "[Rename]\r\n" + source_line_) << "the same request once";
    ASSERT_EQ(add_wininit_request(ini_.c_str(), other_.c_str(), nullptr), 1);
    // The deletion, added after the rename, comes first, because each request is inserted right
    // after the header.
    EXPECT_EQ(read_text(ini_), "[Rename]\r\n" + deletion + source_line_) << "the newest request first";
}

TEST_F(WininitRequest, LargeFileMovesItsTailIntact) {
    // The tail has a line break every 64 bytes and no header, so the request must go after the
    // single header, and every byte of the 200000-byte tail must move intact.
    std::string head(300000, '\0'), tail(200000, '\0');
    for (size_t i = 0; i < head.size(); ++i) head[i] = (char)('a' + i % 26);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = (i % 64 == 63) ? '\n' : (char)('A' + i % 26);
    write_text(ini_, head + "[Rename]\r\n" + tail);
    ASSERT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), target_.c_str()), 1);
    const std::string after = read_text(ini_);
    // 10 is the length of "[Rename]\r\n".
    EXPECT_EQ(after.size(), head.size() + 10 + source_line_.size() + tail.size());
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two half-megabyte strings.
    EXPECT_TRUE(after == head + "[Rename]\r\n" + source_line_ + tail);
}

TEST_F(WininitRequest, NamesWithoutAShortFormStayWhole) {
    const std::string long_dir = scratch_ / "Directory with a long name";
    CreateDirectoryA(long_dir.c_str(), nullptr);
    const struct {
        std::string target, expected;
        const char* what;
    } cases[] = {
        {long_dir + "\\New name of the file.dll", short_name(long_dir) + "\\New name of the file.dll",
         "a new name in an existing directory: the directory's short form"},
        {scratch_ / "missing dir\\new.dll", scratch_ / "missing dir\\new.dll", "a missing directory: the path as given"},
        {"new.dll", "new.dll", "a bare name"},
        {long_path(scratch_.path(), 1000) + "\\new.dll", long_path(scratch_.path(), 1000) + "\\new.dll",
         "a line longer than one path buffer"},
    };
    // Worked cases: an existing directory is written as its short form with the long file name
    // after it. A missing directory, a bare name and a line longer than one path buffer are
    // written as given.
    for (const auto& c : cases) {
        DeleteFileA(ini_.c_str());
        ASSERT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), c.target.c_str()), 1) << c.what;
        EXPECT_EQ(read_text(ini_), "[Rename]\r\n" + c.expected + "=" + short_name(source_) + "\r\n") << c.what;
    }
}

TEST_F(WininitRequest, FileThatCannotBeOpenedStaysAsItWas) {
    const std::string nowhere = scratch_ / "no such dir\\wininit.ini";
    EXPECT_EQ(add_wininit_request(nowhere.c_str(), source_.c_str(), target_.c_str()), 0);
    EXPECT_FALSE(exists(nowhere));

    write_text(ini_, "[Rename]\r\nA=B\r\n");
    // Opened with share mode 0, so no other open of the file can succeed while this handle is
    // held.
    HANDLE held = CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(add_wininit_request(ini_.c_str(), source_.c_str(), target_.c_str()), 0);
    CloseHandle(held);
    // The failed request must leave the file's contents exactly as they were.
    EXPECT_EQ(read_text(ini_), "[Rename]\r\nA=B\r\n");
}

// The Windows folder's wininit.ini, as seen before and after a request.
std::string wininit_state() {
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA((std::string(dir) + "\\wininit.ini").c_str(), GetFileExInfoStandard, &data))
        return "absent";
    // Size and last-write time serve as a fingerprint, so any write to the file between the two
    // calls changes the string.
    return std::to_string(data.nFileSizeLow) + " " + std::to_string(data.ftLastWriteTime.dwLowDateTime) + " " +
           std::to_string(data.ftLastWriteTime.dwHighDateTime);
}

using win_test::PendingRenames;

TEST(MoveAtReboot, AsksTheSystemAndLeavesWininitAlone) {
    ScratchDir scratch;
    const std::string source = scratch / "in use.dll", target = scratch / "replaced.dll", doomed = scratch / "old.dll";
    write_text(source, "new");
    write_text(doomed, "old");
    PendingRenames pending;
    ASSERT_TRUE(pending.opened());
    const std::string wininit_before = wininit_state();

    EXPECT_NE(move_at_reboot(source.c_str(), target.c_str()), 0);
    EXPECT_NE(move_at_reboot(doomed.c_str(), nullptr), 0);

    // Each request is a pair: the source, then the new name ("!" for
    // replacing an existing file) or an empty string for a deletion.
    const std::vector<std::string> list = pending.entries();
    bool renamed = false, deleted = false;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == "\\??\\" + source && list[i + 1] == "!\\??\\" + target) renamed = true;
        if (list[i] == "\\??\\" + doomed && list[i + 1].empty()) deleted = true;
    }
    std::string shown;
    for (const std::string& s : list) shown += "[" + s + "]";
    EXPECT_TRUE(renamed) << shown;
    EXPECT_TRUE(deleted) << shown;
    EXPECT_EQ(wininit_state(), wininit_before);
    // Nothing happens before the restart.
    EXPECT_EQ(read_text(source), "new");
    EXPECT_EQ(read_text(doomed), "old");
}

// ---- Directory creation ------------------------------------------------------------

// Runs create_directories on a copy of the path and checks the buffer after.
void make_dirs(const std::string& path) {
    // create_directories gets the path in a guarded buffer. It must hand the buffer back unchanged
    // and write nothing past PATH_BUFFER_SIZE.
    GuardedPath buffer(path);
    create_directories(buffer.bytes);
    EXPECT_EQ(std::string(buffer.bytes), path);
    EXPECT_TRUE(buffer.guard_intact());
}

TEST(CreateDirectories, CreatesEveryMissingLevel) {
    ScratchDir scratch;
    CreateDirectoryA((scratch / "have").c_str(), nullptr);
    const struct {
        std::string path;
        std::vector<std::string> made;  // relative to the scratch directory
    } cases[] = {
        {scratch / "a\\b\\c", {"a", "a\\b", "a\\b\\c"}},
        {scratch / "x\\y\\", {"x", "x\\y"}},
        {scratch / "have\\in\\deeper", {"have\\in", "have\\in\\deeper"}},
        {scratch / "a\\b\\c", {"a\\b\\c"}},  // all there already
        {scratch / "two\\\\gaps", {"two", "two\\gaps"}},
        {"\\\\?\\" + scratch / "unc\\level", {"unc", "unc\\level"}},  // from the "server" level on
    };
    // Worked cases: a trailing backslash creates no extra level, "two\\\\gaps" treats the doubled
    // separator as one, and a second run over a\\b\\c only confirms what exists. The final
    // listings show that nothing else was made.
    for (const auto& c : cases) {
        make_dirs(c.path);
        for (const std::string& m : c.made) EXPECT_TRUE(is_directory(scratch / m)) << c.path << ": " << m;
    }
    EXPECT_EQ(listing(scratch.path()), (std::vector<std::string>{"a", "have", "two", "unc", "x"}));
    EXPECT_EQ(listing(scratch / "x\\y"), std::vector<std::string>{});
}

TEST(CreateDirectories, PathsThatAreNotFullCreateNothing) {
    ScratchDir scratch;
    CurrentDirectory in_scratch(scratch.path());
    // Paths relative to the scratch directory, and roots and network paths
    // whose levels cannot be created.
    const std::vector<std::string> paths = {"dir\\sub", "C:dir\\sub", "", "   ",
                                            "\\dir\\sub" + std::to_string(GetCurrentProcessId()), "C:\\", "C:",
                                            "\\\\", "\\\\qm-no-such-server\\share\\dir"};
    // None of these may create anything, either in the scratch directory (the current directory
    // here) or as C:\dir.
    for (const std::string& path : paths) make_dirs(path);
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{});
    EXPECT_FALSE(exists("C:\\dir"));
}

TEST(CreateDirectories, LongPathsStayInTheirBuffer) {
    ScratchDir scratch;
    // Only the buffer checks in make_dirs apply; these lengths exceed what ANSI paths allow, so
    // nothing is expected on disk.
    for (size_t length : {1000u, 1023u}) make_dirs(long_path(scratch.path(), length));
}

// ---- Process launch ----------------------------------------------------------------

using win_test::child_program;

// Starts `command` through start_process; -1 when nothing started, else the
// exit code after waiting for it.
DWORD run_and_wait(std::string command, const char* working_directory) {
    // Returns (DWORD)-1 when start_process gives no handle. The code stays (DWORD)-2 when the
    // program does not end within 20 seconds, because GetExitCodeProcess is then never called.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    HANDLE process = start_process(line.data(), working_directory);
    if (!process) return (DWORD)-1;
    DWORD code = (DWORD)-2;
    if (WaitForSingleObject(process, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

std::string without_final_backslash(std::string s) {
    // A root such as "C:\\" keeps its backslash, since only strings longer than three characters
    // lose one.
    if (s.size() > 3 && s.back() == '\\') s.pop_back();
    return s;
}

TEST(StartProcess, RunsProgramsInTheGivenDirectory) {
    ScratchDir scratch, elsewhere;
    const std::string out = scratch / "cwd.txt";
    const std::string child = "\"" + child_program() + "\" \"" + out + "\" ";
    ASSERT_TRUE(exists(child_program()));

    // The child writes its working directory to `out` and exits with the number it is given, so
    // both the directory and the exit code can be checked.
    EXPECT_EQ(run_and_wait(child + "3", scratch.path().c_str()), 3u);
    EXPECT_EQ(without_final_backslash(read_text(out)), scratch.path());
    {
        CurrentDirectory in_elsewhere(elsewhere.path());
        EXPECT_EQ(run_and_wait(child + "0", nullptr), 0u);
        // With no working directory given, the child must see the caller's current directory, set
        // here by CurrentDirectory.
        EXPECT_EQ(without_final_backslash(read_text(out)), elsewhere.path()) << "none: the caller's directory";
    }
    EXPECT_EQ(run_and_wait("cmd.exe /c exit 7", nullptr), 7u);
}

TEST(StartProcess, ReturnsWhileTheProgramRuns) {
    ScratchDir scratch;
    const std::string event_name = "qmfs_go_" + std::to_string(GetCurrentProcessId());
    // A manual-reset event named after the process id. The child waits on it, so the process is
    // still running when start_process returns.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(go, nullptr);
    std::string command = "\"" + child_program() + "\" \"" + (scratch / "cwd.txt") + "\" 5 " + event_name;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    HANDLE process = start_process(line.data(), nullptr);
    ASSERT_NE(process, nullptr);
    // The 200 ms timeout shows start_process returned without waiting for the program to finish.
    EXPECT_EQ(WaitForSingleObject(process, 200), (DWORD)WAIT_TIMEOUT) << "still waiting for the event";
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(process, 20000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(process);
    CloseHandle(go);
}

TEST(StartProcess, FailureGivesNoHandle) {
    ScratchDir scratch;
    EXPECT_EQ(run_and_wait("\"" + (scratch / "no such program.exe") + "\"", nullptr), (DWORD)-1);
    EXPECT_EQ(run_and_wait("", nullptr), (DWORD)-1);
    // A working directory that does not exist is a failure too, even for a program that would
    // start.
    EXPECT_EQ(run_and_wait("cmd.exe /c exit 0", (scratch / "missing dir").c_str()), (DWORD)-1);
}

// ---- Shortcuts ---------------------------------------------------------------------

struct LinkFields {
    std::string path, arguments, directory, icon;
    // Defaults of -1 and 0xFFFF differ from every value the tests expect, so a field read_link
    // never fills makes the comparison fail.
    int icon_index = -1, show = -1;
    WORD hotkey = 0xFFFF;
    bool operator==(const LinkFields& o) const {
        return path == o.path && arguments == o.arguments && directory == o.directory && icon == o.icon &&
               icon_index == o.icon_index && show == o.show && hotkey == o.hotkey;
    }
};

std::ostream& operator<<(std::ostream& os, const LinkFields& f) {
    return os << "path=" << f.path << " args=" << f.arguments << " dir=" << f.directory << " icon=" << f.icon << ","
              << f.icon_index << " show=" << f.show << " hotkey=" << f.hotkey;
}

// Reads a .lnk file back through the shell's link object; the show command
// comes from the file's fixed header (its 32-bit field at offset 0x3C), since
// Wine's link object writes it but does not read it back.
bool read_link(const std::string& file, LinkFields& f) {
    const std::string raw = read_text(file);
    // Files shorter than 0x4C bytes are rejected before the 4-byte show field at 0x3C is copied
    // into f.show.
    if (raw.size() < 0x4C) return false;
    std::memcpy(&f.show, raw.data() + 0x3C, 4);
    bool ok = false;
    // CoInitialize is paired with CoUninitialize on every path out, because the function returns
    // only after the final call.
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&link))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&persist))) {
            if (SUCCEEDED(persist->Load(widen(file).c_str(), STGM_READ))) {
                char text[MAX_PATH * 2];
                // SLGP_RAWPATH returns the stored path without expanding environment strings, so
                // it compares against the target as given.
                link->GetPath(text, sizeof(text), nullptr, SLGP_RAWPATH);
                f.path = text;
                link->GetArguments(text, sizeof(text));
                f.arguments = text;
                link->GetWorkingDirectory(text, sizeof(text));
                f.directory = text;
                link->GetIconLocation(text, sizeof(text), &f.icon_index);
                f.icon = text;
                link->GetHotkey(&f.hotkey);
                ok = true;
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return ok;
}

TEST(CreateShortcut, WritesWhatTheShellReadsBack) {
    ScratchDir scratch;
    const std::string target = child_program(), icon = scratch / "app.ico";
    write_text(icon, "");
    // The low byte is the key and the high byte the modifiers, Ctrl+Alt here.
    const WORD hotkey = MAKEWORD('Q', HOTKEYF_CONTROL | HOTKEYF_ALT);

    const std::string full = scratch / "full.lnk";
    ASSERT_EQ(create_shortcut(full.c_str(), icon.c_str(), 3, target.c_str(), "-x \"two words\"",
                              scratch.path().c_str(), SW_SHOWMAXIMIZED, hotkey),
              0);
    LinkFields f;
    ASSERT_TRUE(read_link(full, f));
    LinkFields expected;
    expected.path = target;
    expected.arguments = "-x \"two words\"";
    expected.directory = scratch.path();
    expected.icon = icon;
    expected.icon_index = 3;
    expected.show = SW_SHOWMAXIMIZED;
    expected.hotkey = hotkey;
    EXPECT_EQ(f, expected);

    // Neither icon nor arguments, show command and hotkey left unset.
    const std::string plain = scratch / "plain.lnk";
    // Null icon and arguments read back as empty, and the icon index 5 becomes 0. A show command
    // of 0 reads back as SW_SHOWNORMAL, and a hotkey of 0 stays 0.
    ASSERT_EQ(create_shortcut(plain.c_str(), nullptr, 5, target.c_str(), nullptr, scratch.path().c_str(), 0, 0), 0);
    LinkFields g;
    ASSERT_TRUE(read_link(plain, g));
    expected.arguments = "";
    expected.icon = "";
    expected.icon_index = 0;
    expected.show = SW_SHOWNORMAL;
    expected.hotkey = 0;
    EXPECT_EQ(g, expected);
}

struct ShortcutAttempt {
    std::string link, target, dir;
    // Starts at -1 so a thread that never reached create_shortcut is told apart from its failure
    // result 1.
    int32_t result = -1;
};

DWORD WINAPI shortcut_in_multithreaded_apartment(void* p) {
    ShortcutAttempt* a = (ShortcutAttempt*)p;
    // This thread enters the multithreaded apartment before calling create_shortcut, which is then
    // expected to fail.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    a->result = create_shortcut(a->link.c_str(), nullptr, 0, a->target.c_str(), nullptr, a->dir.c_str(), 0, 0);
    CoUninitialize();
    return 0;
}

TEST(CreateShortcut, FailuresWriteNoFile) {
    ScratchDir scratch;
    const std::string target = child_program();
    const std::string nowhere = scratch / "no such dir\\x.lnk";
    // create_shortcut returns 0 on success and 1 on failure, and a failure must leave no .lnk
    // behind.
    EXPECT_EQ(create_shortcut(nowhere.c_str(), nullptr, 0, target.c_str(), nullptr, scratch.path().c_str(), 0, 0), 1);
    EXPECT_FALSE(exists(nowhere));

    // A thread whose COM apartment does not admit OLE gets no shortcut.
    ShortcutAttempt attempt{scratch / "mta.lnk", target, scratch.path()};
    HANDLE thread = CreateThread(nullptr, 0, shortcut_in_multithreaded_apartment, &attempt, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread's result is read only after the wait, since attempt lives on this stack.
    WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    EXPECT_EQ(attempt.result, 1);
    EXPECT_FALSE(exists(attempt.link));
}

// An empty target fails on every platform: Windows' link object refuses it as
// a path, and the service refuses it before asking one that would take it
// (Wine's does).
TEST(CreateShortcut, EmptyTargetWritesNoFile) {
    ScratchDir scratch;
    const std::string empty = scratch / "empty.lnk";
    EXPECT_EQ(create_shortcut(empty.c_str(), nullptr, 0, "", nullptr, scratch.path().c_str(), 0, 0), 1);
    EXPECT_FALSE(exists(empty));
}

// ---- Double-byte code page ------------------------------------------------------------

// Names whose second byte is a backslash: the services walk them by characters.
class FsServicesDoubleByte : public DeleteTree {
protected:
    void SetUp() override {
        require_code_page_932();
        // require_code_page_932 may skip or fail the test. Returning first means the list view and
        // script of DeleteTree::SetUp are never set up then.
        if (IsSkipped() || HasFatalFailure()) return;
        DeleteTree::SetUp();
    }
};

TEST_F(FsServicesDoubleByte, TrailBytesAreNoSeparators) {
    const std::string so = KATAKANA_SO;
    ASSERT_TRUE(is_directory(scratch_.path())) << scratch_.path();
    // Directory creation: one level named by the character, one below it.
    make_dirs(scratch_ / (so + "\\inner" + so + "\\"));
    EXPECT_EQ(listing(scratch_.path()), std::vector<std::string>{so});
    EXPECT_EQ(listing(scratch_ / so), std::vector<std::string>{"inner" + so});

    // A shortcut whose name is converted in the current code page.
    const std::string link = scratch_ / (so + "\\" + so + ".lnk");
    EXPECT_EQ(create_shortcut(link.c_str(), nullptr, 0, child_program().c_str(), nullptr, scratch_.path().c_str(), 0, 0),
              0);
    // The link is checked through its wide name, so the ANSI name must have been converted as
    // characters of the current code page.
    EXPECT_NE(GetFileAttributesW((widen(scratch_ / so) + L"\\\x30BD.lnk").c_str()), INVALID_FILE_ATTRIBUTES);

    // The tree goes, with its lines.
    write_text(scratch_ / (so + "\\inner" + so + "\\" + so + ".txt"), "x");
    run(scratch_ / so, 1);
    EXPECT_FALSE(exists(scratch_ / so));
    // Four lines: Delete of the .txt file, Remove of the inner directory, Delete of the .lnk and
    // Remove of the top directory, which comes last.
    EXPECT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines().back(), "Remove: " + (scratch_ / so));
}

}  // namespace
