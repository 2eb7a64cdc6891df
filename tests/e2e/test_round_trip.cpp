// A complete round trip, as a user lives it: a silent installation that
// registers the application (registry values of every kind, an INI entry,
// shortcuts with their options, the entry in the list of installed programs),
// checked from outside with Wine's registry tool, the INI file and the
// shortcut files; then the installed uninstaller, started from its place with
// /S, removes every trace, and Wine's restart removes its temporary copy.
// And a plug-in library carried by an installer, called with arguments.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/file_helpers.h"

namespace {

using namespace e2e;
using test_files::read_text;

bool exists(const std::string& unix_path) {
    struct stat st;
    return stat(unix_path.c_str(), &st) == 0;
}

// Every file below `dir` whose name satisfies `wanted`.
void find_files(const std::string& dir, const std::function<bool(const std::string&)>& wanted,
                std::vector<std::string>& found) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) find_files(path, wanted, found);
        else if (wanted(name)) found.push_back(path);
    }
    closedir(d);
}

std::string prefix_users() { return drive_c_path("C:\\users"); }

// Wine's registry tool: its exit code and what it printed.
struct RegQuery {
    int code = -1;
    std::string text;
};
RegQuery reg_query(const std::string& key) {
    WineProcess reg("reg", {"query", key, "/s"}, 60);
    Exit exit = reg.wait(50);
    RegQuery out;
    out.code = exit.finished ? exit.code : -1;
    for (char c : reg.output())
        if (c != '\r') out.text += c;
    return out;
}

// The UTF-16 form of an ASCII text, as shortcut files keep their strings.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (uint8_t)bytes[at + i];
    return v;
}

TEST(RoundTrip, InstallRegistersUninstallRemovesEveryTrace) {
    // The stub target is part of every name, so runs for different targets in the same prefix use
    // their own folder, keys, INI file and shortcuts.
    const std::string t = stub_target();
    const std::string folder = "C:\\Qm Round Trip\\" + t;
    const std::string app_key = "HKCU\\Software\\QmRoundTrip-" + t;
    const std::string entry_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QmRoundTrip-" + t;
    const std::string ini = "C:\\QmRoundTrip-" + t + ".ini";
    const std::string menu = "QmRoundTrip " + t;
    // A leftover INI file from an earlier run is deleted first, so the INI checks see only what
    // this installer writes.
    unlink(drive_c_path(ini).c_str());
    // The install script creates the folder, writes app.txt and writes the uninstaller. The
    // description adds registry values of four types, an INI entry, two shortcuts and an uninstall
    // entry. The uninstaller's script removes the folder recursively. The dword 4294967295 is the
    // largest 32-bit value.
    const std::string exe = build_from_description(
        "round_trip",
        "script = '''\n"
        "core:    create_directory \"{install_dir}\", true\n"
        "         file_open \"{install_dir}\\app.txt\", write, CREATE_ALWAYS, $var0\n"
        "         file_write $var0, \"the application\"\n"
        "         file_close $var0\n"
        "         write_uninstaller \"uninstall.exe\"\n"
        "         end\n"
        "'''\n"
        "[installer]\npages = []\ndefault_install_dir = '" + folder + "'\n"
        "[[sections]]\nname = \"Program\"\ncode = \"core\"\n"
        "[[languages]]\nid = 1033\n"
        "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\QmRoundTrip-" + t + "'\nname = \"Text\"\n"
        "data = '{install_dir}'\nremove = \"key\"\n"
        "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\QmRoundTrip-" + t + "\\Deeper'\nname = \"Expand\"\n"
        "type = \"expand_string\"\ndata = '%TEMP%\\qm'\nremove = \"none\"\n"
        "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\QmRoundTrip-" + t + "'\nname = \"Number\"\n"
        "type = \"dword\"\ndata = 4294967295\n"
        "[[registry]]\nroot = \"HKCU\"\nkey = 'Software\\QmRoundTrip-" + t + "'\nname = \"Bytes\"\n"
        "type = \"binary\"\ndata = \"00 ff 10\"\n"
        "[[ini]]\nfile = '" + ini + "'\nsection = \"Settings\"\nentry = \"Home\"\nvalue = '{install_dir}'\n"
        "[[shortcuts]]\npath = '{programs}\\" + menu + "\\App.lnk'\ntarget = '{install_dir}\\app.txt'\n"
        "arguments = \"--from-menu\"\nicon = '{install_dir}\\uninstall.exe'\nicon_index = 1\n"
        "show = \"minimized\"\nhotkey = \"Ctrl+Alt+Q\"\n"
        "[[shortcuts]]\npath = '{desktop}\\" + menu + ".lnk'\ntarget = '{install_dir}\\app.txt'\n"
        "[uninstall_entry]\nroot = \"HKCU\"\nkey = \"QmRoundTrip-" + t + "\"\ndisplay_name = \"Qm Round Trip\"\n"
        "display_version = \"2.5\"\npublisher = \"Quillmar tests\"\nestimated_size_kb = 42\n"
        "[uninstaller]\npages = []\ncode = \"remove\"\n"
        "script = '''\n"
        "remove:  remove_directory \"{install_dir}\", true\n"
        "         end\n"
        "'''\n");
    ASSERT_FALSE(exe.empty());
    {
        // /S runs it silently, so no window has to be answered; its exit is checked before
        // anything it wrote is looked at.
        WineProcess installer(exe, {"/S"}, 120);
        Exit exit = installer.wait(100);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exit.code, 0);
    }

    // The registry, as Wine's own tool shows it: every kind of value.
    RegQuery app = reg_query(app_key);
    ASSERT_EQ(app.code, 0) << app.text;
    // Lines are matched as the tool prints them, with four spaces between the fields. The dword
    // 4294967295 shows as 0xffffffff, the bytes "00 ff 10" as 00FF10, and the expand string keeps
    // %TEMP% unexpanded.
    for (const std::string& line : {"Text    REG_SZ    " + folder, std::string("Number    REG_DWORD    0xffffffff"),
                                    std::string("Bytes    REG_BINARY    00FF10"),
                                    std::string("Expand    REG_EXPAND_SZ    %TEMP%\\qm")})
        EXPECT_NE(app.text.find(line), std::string::npos) << line << "\n" << app.text;
    RegQuery entry = reg_query(entry_key);
    ASSERT_EQ(entry.code, 0) << entry.text;
    // EstimatedSize 42 shows as 0x2a. InstallLocation and UninstallString come from the install
    // folder, and NoModify and NoRepair are expected as 1 though the description does not name
    // them.
    for (const std::string& line :
         {std::string("DisplayName    REG_SZ    Qm Round Trip"), std::string("DisplayVersion    REG_SZ    2.5"),
          std::string("Publisher    REG_SZ    Quillmar tests"), "InstallLocation    REG_SZ    " + folder,
          "UninstallString    REG_SZ    \"" + folder + "\\uninstall.exe\"",
          std::string("EstimatedSize    REG_DWORD    0x2a"), std::string("NoModify    REG_DWORD    0x1"),
          std::string("NoRepair    REG_DWORD    0x1")})
        EXPECT_NE(entry.text.find(line), std::string::npos) << line << "\n" << entry.text;

    // The INI entry.
    const std::string ini_text = read_text(drive_c_path(ini));
    EXPECT_NE(ini_text.find("[Settings]"), std::string::npos) << ini_text;
    EXPECT_NE(ini_text.find("Home=" + folder), std::string::npos) << ini_text;

    // The shortcuts, read back from their files: the menu one with its
    // arguments, icon, show command and hotkey.
    std::vector<std::string> links;
    // Both names are collected anywhere under the users folder; the loop below tells them apart by
    // the folder they sit in.
    find_files(prefix_users(), [&](const std::string& n) { return n == "App.lnk" || n == menu + ".lnk"; }, links);
    std::string menu_link, desktop_link;
    for (const std::string& l : links) {
        if (l.find("/" + menu + "/App.lnk") != std::string::npos) menu_link = l;
        if (l.find("/" + menu + ".lnk") != std::string::npos) desktop_link = l;
    }
    ASSERT_FALSE(menu_link.empty()) << "no Start menu shortcut";
    ASSERT_FALSE(desktop_link.empty()) << "no desktop shortcut";
    const std::string lnk = read_text(menu_link);
    // The fixed shell link header is 0x4C bytes long and holds the fields read below: the icon
    // index at 0x38, the show command at 0x3C and the two-byte hotkey at 0x40. This size check
    // keeps every le32 read inside the string.
    ASSERT_GT(lnk.size(), 0x4Cu);
    EXPECT_EQ(le32(lnk, 0x38), 1u) << "icon index";
    EXPECT_EQ(le32(lnk, 0x3C), 7u) << "show command: minimized without activation";
    // Only the low 16 bits hold the hotkey; the upper two bytes that le32 also reads belong to the
    // next header field and are masked off.
    EXPECT_EQ(le32(lnk, 0x40) & 0xFFFF, 0x0651u) << "Ctrl+Alt+Q";
    EXPECT_NE(lnk.find(utf16("--from-menu")), std::string::npos);
    EXPECT_NE(lnk.find(utf16(folder + "\\uninstall.exe")), std::string::npos) << "icon file";
    // The target may be stored as single-byte text or as UTF-16, so either form is accepted.
    EXPECT_TRUE(lnk.find(folder + "\\app.txt") != std::string::npos ||
                lnk.find(utf16(folder + "\\app.txt")) != std::string::npos)
        << "target";

    // The installed uninstaller, started from its place with /S.
    DriverRun first = drive({"launch", "--timeout", "60000", "\"" + folder + "\\uninstall.exe\" /S"}, 90);
    // code is the driver's own result; the uninstaller's exit code comes back as its "exit" value.
    ASSERT_EQ(first.code, 0) << first.report();
    EXPECT_EQ(first.value("exit"), "0");
    // The uninstall entry may still exist after the launched process has ended. This polls every
    // 200 ms, at most 300 times (60 s), until the query fails, so the checks below do not race the
    // removal.
    for (int i = 0; i < 300 && reg_query(entry_key).code == 0; ++i) usleep(200000);

    EXPECT_FALSE(exists(drive_c_path(folder))) << "the install folder";
    // A key that does not exist gives reg a non-zero code, so a failed query here means the key
    // and its Deeper subkey are gone.
    EXPECT_NE(reg_query(app_key).code, 0) << "the application's key, with its subkey";
    EXPECT_NE(reg_query(entry_key).code, 0) << "the entry in the list of installed programs";
    EXPECT_EQ(read_text(drive_c_path(ini)).find("Home="), std::string::npos) << "the INI entry";
    EXPECT_FALSE(exists(menu_link));
    EXPECT_FALSE(exists(desktop_link));
    // The Start menu folder is the menu link's parent, cut at the last slash.
    EXPECT_FALSE(exists(menu_link.substr(0, menu_link.rfind('/')))) << "the emptied Start menu folder";

    // Only the copy is left, until Wine's restart processing.
    std::vector<std::string> copies;
    // Matches 12-character names whose last eleven characters are the fixed name, whatever the
    // first character is.
    find_files(prefix_users(), [](const std::string& n) { return n.size() == 12 && n.substr(1) == "~TARKu_.exe"; },
               copies);
    ASSERT_FALSE(copies.empty()) << "the temporary copy";
    usleep(1000000);
    // Wine's restart processing carries out the deletions left pending for it, which is what
    // removes the copy.
    WineProcess restart("wineboot", {"-r"}, 120);
    Exit restarted = restart.wait(110);
    ASSERT_TRUE(restarted.finished);
    for (const std::string& copy : copies) EXPECT_FALSE(exists(copy)) << copy;
}

// The example plug-in carried by an installer: extracted into the script's
// temporary folder, called with arguments (its results popped and shown in a
// message box), keeping its count between calls; the folder goes at exit.
TEST(PlugIn, CalledWithArgumentsFromTheTemporaryFolder) {
    // The library must match the stub's architecture, so an i686 stub gets the i686 build.
    const std::string dll = std::string(stub_target()) == "i686" ? QM_TEXTFUN_DLL_I686 : QM_TEXTFUN_DLL;
    ASSERT_TRUE(exists(dll)) << dll;
    const std::string bytes = read_text(dll);
    // The library is copied into output_dir() under the name the script uses in its plugin calls.
    test_files::write_file(output_dir() + "/textfun.dll", bytes.data(), bytes.size());
    const std::string exe = build_from_description(
        "plugin",
        "script = '''\n"
        "init:    plugin \"textfun.dll\", \"upper\", \"quillmar {lang_id}\"\n"
        "         stack $var1, pop\n"
        "         plugin \"textfun.dll\", \"join\", \"left+\", \"right\"\n"
        "         stack $var2, pop\n"
        "         plugin \"textfun.dll\", \"count\"\n"
        "         plugin \"textfun.dll\", \"count\"\n"
        "         stack $var3, pop\n"
        "         message_box MB_OK, \"{var1}|{var2}|{var3}|{temp_directory}\"\n"
        "         end\n"
        "core:    end\n"
        "'''\n"
        "[installer]\npages = []\nsilent = true\n"
        "[callbacks]\non_init = \"init\"\n"
        "[[sections]]\nname = \"Program\"\ncode = \"core\"\n"
        "[[languages]]\nid = 1033\ntexts = { caption = \"Plug-in test\" }\n");
    ASSERT_FALSE(exe.empty());
    WineProcess installer(exe, {}, 120);
    MessageBoxSeen box = answer_message_box(installer, "Plug-in test");
    ASSERT_TRUE(box.seen) << box.report;
    Exit exit = installer.wait(60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0);
    // Splitting starts from one empty part, so n bars give n + 1 parts even when some are empty:
    // "A|B||" gives A, B and two empty strings.
    std::vector<std::string> parts(1);
    for (char c : box.text) {
        if (c == '|') parts.emplace_back();
        else parts.back() += c;
    }
    ASSERT_EQ(parts.size(), 4u) << box.text;
    // {lang_id} is expanded to 1033 before the call, so upper receives "quillmar 1033" and leaves
    // the digits as they are.
    EXPECT_EQ(parts[0], "QUILLMAR 1033");
    EXPECT_EQ(parts[1], "left+right");
    // count is called twice and only the top of the stack is popped, so 2 means the second call
    // saw the first one's count.
    EXPECT_EQ(parts[2], "2") << "the library stayed loaded between the calls";
    ASSERT_FALSE(parts[3].empty());
    // The fourth part is the Windows path of the script's temporary folder, mapped into the prefix
    // to look for it after the process ended.
    EXPECT_FALSE(exists(drive_c_path(parts[3]))) << "the temporary folder is gone after exit";
}

}  // namespace
