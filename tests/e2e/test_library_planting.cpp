// Libraries planted beside an installer. A downloads folder may hold files
// that someone put there under the names of system libraries; Windows takes
// a library that is not on its protected list of known libraries from the
// program's own folder first. The tests plant, under each name the stub
// loads, a library that marks every process it is loaded into, and emulate
// that search order for the unprotected names through Wine's per-library
// load order (native first). The protected ones (kernel32, user32, gdi32,
// advapi32, ole32, shell32: the only libraries the stub imports, which a host
// test checks) keep Wine's own order, which takes its system copy as Windows
// does; with native first Wine would take them from the folder, which no
// Windows does. A control program in the same folder shows that the
// emulation reaches the planted copies; the installer, run silently and
// through its wizard, must load none of them, and still loads a plug-in that
// its script names by full path.
//
// version.dll is the one name the emulation cannot keep apart: Wine's own
// user32 imports it, so under native first every program, the stub
// included, has the planted copy loaded before its first instruction
// (Windows' user32 imports no such thing). Its mark is left aside; what
// shows instead is the version the script reads, which the planted copy's
// failing functions would leave empty had the stub used them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/file_helpers.h"

namespace {

using namespace e2e;
using test_files::read_text;

// Every library the stub imports or loads by name. The first three it loads
// at run time and Windows does not protect: their search order is emulated,
// and the control must reach their planted copies.
const std::vector<std::string> kLibraries = {"version.dll", "comctl32.dll", "riched32.dll", "advapi32.dll",
                                             "gdi32.dll",   "ole32.dll",    "shell32.dll",  "user32.dll"};
const size_t kUnprotected = 3;
const char* kCaption = "Planting test";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string for_target(const char* x86_64, const char* i686) {
    return std::string(stub_target()) == "i686" ? i686 : x86_64;
}

void copy_file(const std::string& from, const std::string& to) {
    ASSERT_TRUE(exists(from)) << from;
    const std::string bytes = read_text(from);
    test_files::write_file(to, bytes.data(), bytes.size());
}

class Planting : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = output_dir() + "/downloads";
        std::string command = "rm -rf '" + folder_ + "' && mkdir -p '" + folder_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        const std::string planted = for_target(QM_PLANTED_DLL, QM_PLANTED_DLL_I686);
        for (const std::string& name : kLibraries) ASSERT_NO_FATAL_FAILURE(copy_file(planted, folder_ + "/" + name));
        ASSERT_NO_FATAL_FAILURE(
            copy_file(for_target(QM_LOAD_BY_NAME_EXE, QM_LOAD_BY_NAME_EXE_I686), folder_ + "/load_by_name.exe"));
        std::string names;
        for (size_t i = 0; i < kUnprotected; ++i)
            names += (names.empty() ? "" : ",") + kLibraries[i].substr(0, kLibraries[i].size() - 4);
        setenv("QM_WINE_DLL_OVERRIDES", (names + "=n,b").c_str(), 1);
    }
    void TearDown() override { unsetenv("QM_WINE_DLL_OVERRIDES"); }

    // The planted copies that some process loaded, their marks removed. A
    // mark bears the name the library was loaded under, in its case.
    // `but_version`: the mark of version.dll is left aside (see above).
    std::vector<std::string> take_marks(bool but_version = false) {
        std::vector<std::string> loaded;
        DIR* d = opendir(folder_.c_str());
        if (!d) return {"the folder cannot be read"};
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            const size_t suffix = name.size() > 7 ? name.size() - 7 : 0;
            if (!suffix || name.compare(suffix, 7, ".loaded") != 0) continue;
            const std::string mark = folder_ + "/" + name;
            const std::string library = name.substr(0, suffix);
            if (!(but_version && strcasecmp(library.c_str(), "version.dll") == 0))
                loaded.push_back(library + " (by " + read_text(mark) + ")");
            unlink(mark.c_str());
        }
        closedir(d);
        return loaded;
    }

    // The installer, built and copied into the downloads folder.
    std::string installer() {
        copy_file(for_target(QM_TEXTFUN_DLL, QM_TEXTFUN_DLL_I686), output_dir() + "/textfun.dll");
        test_files::write_text(output_dir() + "/license.txt", "Planted libraries stay unloaded.\n");
        const std::string built = build_from_description(
            "planting",
            "script = '''\n"
            "core:   create_directory \"{install_dir}\", true\n"
            "        get_file_version \"{system}\\\\user32.dll\", $var1, $var2\n"
            "        plugin \"textfun.dll\", \"upper\", \"planted\"\n"
            "        stack $var3, pop\n"
            "        write_ini \"results\", \"version\", \"{var1}.{var2}\", \"{install_dir}\\\\results.ini\"\n"
            "        write_ini \"results\", \"plugin\", \"{var3}\", \"{install_dir}\\\\results.ini\"\n"
            "        end\n"
            "'''\n"
            "[installer]\n"
            "pages = [\"license\", \"components\", \"directory\"]\n"
            "license_file = \"license.txt\"\n"
            "[[sections]]\nname = \"Program\"\ncode = \"core\"\n"
            "[[languages]]\nid = 1033\ntexts = { caption = \"" +
                std::string(kCaption) + "\" }\n");
        if (built.empty()) return "";
        const std::string exe = folder_ + "/setup.exe";
        copy_file(built, exe);
        return exe;
    }

    // What the installer's script wrote: the version of the system's
    // user32.dll read through the system's version functions, and the
    // plug-in's result.
    static void expect_results(const std::string& install_dir) {
        const std::string ini = drive_c_path(install_dir + "\\results.ini");
        const std::string found = exists(ini) ? read_text(ini) : "";
        EXPECT_NE(found.find("plugin=PLANTED"), std::string::npos) << "a plug-in named by full path loads: " << found;
        const size_t version = found.find("version=");
        ASSERT_NE(version, std::string::npos) << found;
        EXPECT_TRUE(isdigit((unsigned char)found[version + 8])) << "the version was read: " << found;
    }

    std::string folder_;
};

// Without this the other tests would show nothing.
TEST_F(Planting, TheSearchOrderReachesThePlantedCopies) {
    for (size_t i = 0; i < kUnprotected; ++i) {
        WineProcess control(folder_ + "/load_by_name.exe", {kLibraries[i]}, 60);
        Exit exit = control.wait(50);
        ASSERT_TRUE(exit.finished) << kLibraries[i];
        EXPECT_EQ(take_marks().size(), 1u) << kLibraries[i] << ": a program that loads it by name gets the planted copy";
    }
}

TEST_F(Planting, ASilentInstallationLoadsNone) {
    const std::string exe = installer();
    ASSERT_FALSE(exe.empty());
    take_marks();
    WineProcess run(exe, {"/S", "/D=C:\\QmPlanting"}, 120);
    Exit exit = run.wait(100);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(take_marks(true), std::vector<std::string>{});
    expect_results("C:\\QmPlanting");
}

TEST_F(Planting, AWizardInstallationLoadsNone) {
    const std::string exe = installer();
    ASSERT_FALSE(exe.empty());
    take_marks();
    WineProcess run(exe, {"/D=C:\\QmPlantingWizard"}, 180);
    // License (rich text control), components (image list), folder: Next on
    // each, then Close on the finished page.
    const std::string caption = kCaption;
    for (const char* page : {": License Agreement", ": Components", ": Installation Folder"}) {
        DriverRun next = drive({"wait", "--title", caption + page, "--class", "#32770", "--exe", run.exe_name(),
                                "--timeout", "30000", ":", "press", "--id", "1"});
        ASSERT_EQ(next.code, 0) << page << ": " << next.report();
    }
    DriverRun close = press_wizard_button(run, 1);
    ASSERT_EQ(close.code, 0) << close.report();
    Exit exit = run.wait(60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(take_marks(true), std::vector<std::string>{});
    expect_results("C:\\QmPlantingWizard");
}

}  // namespace
