// The uninstaller's hand-over, as a user starts it from its installed place:
// the first process copies itself into the temporary folder and starts the
// copy with the install directory after "_="; the copy uninstalls, and is
// itself removed by Wine's restart processing. The copy's uninstall code
// records what it was given (its cut command line, InstallDir, ExeDir and
// OutputDir) in a file outside the installation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/file_helpers.h"

namespace {

using namespace e2e;
using test_files::read_text;

const char kFailed[] = "Erreur lors de l'initialisation de la d\xC3\xA9sinstallation";

bool exists(const std::string& unix_path) {
    struct stat st;
    return stat(unix_path.c_str(), &st) == 0;
}

std::string folder() { return std::string("C:\\Qm Hand Over\\") + stub_target(); }
std::string record_path() { return std::string("C:\\QmHandOver-") + stub_target() + ".txt"; }

// Builds the installer once and installs it (again) silently; returns the
// installed uninstaller's Windows path.
std::string install() {
    static std::string exe;
    if (exe.empty()) {
        exe = build_from_description(
            "handover",
            "script = '''\n"
            "core:    create_directory \"{install_dir}\", true\n"
            "         file_open \"{install_dir}\\data.txt\", write, CREATE_ALWAYS, $var0\n"
            "         file_write $var0, \"data\"\n"
            "         file_close $var0\n"
            "         write_uninstaller \"uninstall.exe\"\n"
            "         end\n"
            "'''\n"
            "[installer]\npages = []\ndefault_install_dir = '" + folder() + "'\n"
            "[[sections]]\nname = \"Program\"\ncode = \"core\"\n"
            "[[languages]]\nid = 1033\n"
            "[uninstaller]\npages = []\nsilent = true\nno_root_dir = true\ncode = \"remove\"\n"
            "script = '''\n"
            "remove:  file_open \"" + record_path() + "\", write, CREATE_ALWAYS, $var0\n"
            "         file_write $var0, \"{command_line}|{install_dir}|{exe_dir}|{output_dir}\"\n"
            "         file_close $var0\n"
            "         delete_file \"{install_dir}\\uninstall.exe\"\n"
            "         remove_directory \"{install_dir}\", true\n"
            "         end\n"
            "'''\n");
        if (exe.empty()) return "";
    }
    unlink(drive_c_path(record_path()).c_str());
    WineProcess installer(exe, {"/S"}, 120);
    Exit exit = installer.wait(100);
    EXPECT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0);
    EXPECT_TRUE(exists(drive_c_path(folder() + "\\data.txt")));
    return folder() + "\\uninstall.exe";
}

// Starts `command_line` exactly as written and waits for that process's end.
DriverRun launch(const std::string& command_line) {
    return drive({"launch", "--timeout", "60000", command_line}, 90);
}

// What the copy recorded, once the installation is gone (up to a minute).
std::string wait_for_record() {
    const std::string record = drive_c_path(record_path());
    for (int i = 0; i < 600; ++i) {
        if (exists(record) && !exists(drive_c_path(folder()))) break;
        usleep(100000);
    }
    usleep(300000);
    return exists(record) ? read_text(record) : "";
}

// Splits the record at '|'.
std::vector<std::string> fields(const std::string& record) {
    std::vector<std::string> out(1);
    for (char c : record) {
        if (c == '|') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

TEST(UninstallHandOver, CopyInTheTemporaryFolderUninstallsAndGoesAtRestart) {
    std::string uninstaller = install();
    ASSERT_FALSE(uninstaller.empty());

    // Quoted path, no arguments: the copy's line is its quoted path, two
    // blanks and "_=" with the directory (blanks included), cut before "_=".
    DriverRun first = launch("\"" + uninstaller + "\"");
    ASSERT_EQ(first.code, 0) << first.report();
    EXPECT_EQ(first.value("exit"), "0");
    std::vector<std::string> got = fields(wait_for_record());
    ASSERT_EQ(got.size(), 4u) << "the copy recorded nothing";
    const std::string temp = got[2];
    ASSERT_FALSE(temp.empty());
    // The first free letter; A unless a copy of another run still runs.
    const std::string prefix = "\"" + temp + "\\";
    ASSERT_EQ(got[0].size(), prefix.size() + 14) << got[0];
    const char letter = got[0][prefix.size()];
    EXPECT_TRUE(letter >= 'A' && letter <= 'Z') << got[0];
    EXPECT_EQ(got[0], prefix + letter + "~TARKu_.exe\" ");
    EXPECT_EQ(got[1], folder());
    EXPECT_EQ(got[3], folder());
    EXPECT_FALSE(exists(drive_c_path(folder()))) << "the installation is gone";
    EXPECT_TRUE(exists(drive_c_path(temp + "\\" + letter + "~TARKu_.exe"))) << "the copy waits for the restart";
    const std::string copy_a = drive_c_path(temp + "\\A~TARKu_.exe");

    // Options pass through, in front of "_="; letter A cannot be written (a
    // folder of that name), so the copy is B.
    uninstaller = install();
    unlink(copy_a.c_str());
    ASSERT_EQ(mkdir(copy_a.c_str(), 0755), 0) << copy_a;
    first = launch("\"" + uninstaller + "\" /S /NCRC");
    ASSERT_EQ(first.code, 0) << first.report();
    got = fields(wait_for_record());
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(got[0].size(), prefix.size() + 23) << got[0];
    const char second = got[0][prefix.size()];
    EXPECT_GT(second, 'A') << "letter A is a folder";
    EXPECT_EQ(got[0], prefix + second + "~TARKu_.exe\"  /S /NCRC");
    EXPECT_EQ(got[1], folder());
    rmdir(copy_a.c_str());

    // Wine's restart processing removes the copies.
    usleep(1000000);  // the copy has ended by now
    const std::string copy_b = drive_c_path(temp + "\\" + second + "~TARKu_.exe");
    EXPECT_TRUE(exists(copy_b));
    WineProcess restart("wineboot", {"-r"}, 120);
    Exit restarted = restart.wait(110);
    ASSERT_TRUE(restarted.finished);
    EXPECT_FALSE(exists(copy_b)) << "deleted at the restart";
}

TEST(UninstallHandOver, FailuresShowTheirTextAndKeepTheInstallation) {
    const std::string uninstaller = install();
    ASSERT_FALSE(uninstaller.empty());
    const std::string data = drive_c_path(folder() + "\\data.txt");

    // A copy started by hand (no "_="), and one whose arguments stop the
    // option parsing before "_=" (as the rest of an unquoted program path
    // would: Wine itself quotes the program name of a new process, so that
    // case is reached here through the copy's own command line).
    const std::string by_hand = std::string("C:\\QmHandOverCopy-") + stub_target();
    mkdir(drive_c_path(by_hand).c_str(), 0755);
    {
        const std::string bytes = read_text(drive_c_path(uninstaller));
        test_files::write_file(drive_c_path(by_hand + "\\A~TARKu_.exe"), bytes.data(), bytes.size());
    }
    const std::vector<std::string> arguments[] = {{}, {"Hand", "Over\\uninstall.exe", "_=" + folder()}};
    for (const std::vector<std::string>& args : arguments) {
        SCOPED_TRACE(args.size());
        WineProcess copy(drive_c_path(by_hand + "\\A~TARKu_.exe"), args, 60);
        MessageBoxSeen box = answer_message_box(copy, "ERREUR TARK");
        EXPECT_EQ(box.text, kFailed) << box.report;
        Exit exit = copy.wait(30);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exit.code, 0);
    }

    // A drive root with no_root_dir: refused before any copy starts.
    {
        WineProcess root(drive_c_path(uninstaller), {"/D=C:\\"}, 60);
        MessageBoxSeen box = answer_message_box(root, "ERREUR TARK");
        EXPECT_EQ(box.text, kFailed) << box.report;
        Exit exit = root.wait(30);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_TRUE(exists(data)) << "nothing was uninstalled";
    EXPECT_FALSE(exists(drive_c_path(record_path())));
}

}  // namespace
