// The quillmar-build program itself, run as a user runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/compressor.h"
#include "builder/datablock_writer.h"
#include "builder/description.h"
#include "builder/image.h"
#include "builder/source_files.h"
#include "tests/file_helpers.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

using test_files::read_text;
using test_files::write_text;

// Exit status and captured output of one builder run. The code stays -1 when the shell reports no
// normal exit, such as a kill by a signal, so no case's expected exit code can match it.
struct Result {
    int code = -1;
    std::string out, err;
};

// Runs `exe` with `args` in `dir`.
Result run_builder(const fs::path& dir, const std::string& exe, const std::vector<std::string>& args) {
    // A builder that waits for ever fails the test instead of holding the run.
    std::string command = "cd '" + dir.string() + "' && timeout 120 '" + exe + "'";
    // Each argument goes inside single quotes so a name with blanks reaches the builder as one
    // argument. The earlier cd makes relative names such as setup.toml resolve inside the project
    // folder.
    for (const std::string& a : args) command += " '" + a + "'";
    // Both streams go to files in the run folder, which are read back below. Each run overwrites
    // them, so a Result only ever holds the latest run's output.
    command += " >run.out 2>run.err";
    // std::system gives the shell's wait status, not the exit code; WIFEXITED and WEXITSTATUS
    // unpack it. A run stopped by timeout still exits normally, with timeout's own code, which no
    // case expects.
    int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(dir / "run.out");
    r.err = read_text(dir / "run.err");
    return r;
}

// One section and one language, with files "app" naming the folder that Project writes. Because
// the script calls write_uninstaller, the [uninstaller] table with its own code and script must be
// present.
const char* const kSetup = R"(script = '''
core:   create_directory "{install_dir}", true
        files "app"
        write_uninstaller "uninstall.exe"
        end
'''
[[sections]]
name = "Program"
code = "core"
[[languages]]
id = 1033
[uninstaller]
code = "remove"
script = '''
remove: remove_directory "{install_dir}", true
        end
'''
)";

// A folder with a description, its payload, a stand-in stub and a broken description.
struct Project {
    // A folder under the system temp folder, wiped when the Project is made and when it is
    // destroyed, so leftovers from a stopped run cannot change a result.
    fs::path dir;
    // A 700-byte stub: "MZ" and 698 bytes of 0x01. The tests check that an installer begins with
    // these exact 700 bytes.
    std::string stub = std::string("MZ") + std::string(698, '\x01');
    explicit Project(const char* name) : dir(fs::temp_directory_path() / name) {
        fs::remove_all(dir);
        write_text(dir / "setup.toml", kSetup);
        write_text(dir / "app/readme.txt", "read me");
        write_text(dir / "app/doc/guide.txt", std::string(5000, 'g'));
        write_text(dir / "stub.bin", stub);
        write_text(dir / "bad.toml", "script = '''\nend\n    bogus 1\n'''\n[[languages]]\nid = 1033\n[x]\n");
        write_text(dir / "payload.txt", "payload");
        // Sparse, one byte past what a payload block holds; and a pipe no one writes to.
        write_text(dir / "huge.bin", "");
        // 0x80000000 is 2147483648 bytes, which the builder's messages compare with the 2147483647
        // bytes a payload block holds. resize_file makes this size without writing data.
        fs::resize_file(dir / "huge.bin", 0x80000000ull);
        // Opening a FIFO for reading waits for a writer, so a builder that opened this pipe would
        // hang until the timeout instead of reporting an error.
        EXPECT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    }
    ~Project() { fs::remove_all(dir); }
};

TEST(Cli, BuildsTheInstallerOfADescription) {
    Project p("qm_cli_build");
    // Into a folder that does not exist yet: nothing is written.
    Result r = run_builder(p.dir, QM_BUILD_EXE, {"setup.toml", "-o", "out/setup.exe", "--stub", "stub.bin", "--threads", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("quillmar-build: out/setup.exe: No such file or directory"), std::string::npos) << r.err;
    fs::create_directories(p.dir / "out");
    // The same arguments once out/ exists. --threads 1 is given here as in the first run.
    r = run_builder(p.dir, QM_BUILD_EXE, {"setup.toml", "-o", "out/setup.exe", "--stub", "stub.bin", "--threads", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The progress lines go to standard error and the summary line to standard output, as
    // run_builder keeps them apart.
    EXPECT_NE(r.err.find("compressing the uninstaller: 100%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("compressing the installer: 100%"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("out/setup.exe: "), std::string::npos) << r.out;

    // The bytes are those of the library's build of the same description.
    DataBlockModel model;
    std::vector<Diagnostic> errors;
    // The library loads the same text with the project folder as its base, so files "app" resolves
    // to the same payload files the builder read.
    ASSERT_TRUE(load_description(kSetup, "setup.toml", p.dir.string(), model, errors));
    ImageOptions options;
    options.flags = model.image_flags;
    Bytes image;
    std::string error;
    // The library build uses the same stub bytes and compress_stream, so any byte difference from
    // the builder's output points at the program, not at its inputs.
    ASSERT_TRUE(build_installer(model, Bytes(p.stub.begin(), p.stub.end()),
                                [](const Bytes& b) { return compress_stream(b.data(), b.size()); }, options, image,
                                error))
        << error;
    EXPECT_TRUE(read_text(p.dir / "out/setup.exe") == std::string(image.begin(), image.end()));
    // The output is assembled under a ".partial" name; after a successful run no file of that name
    // may be left behind.
    EXPECT_FALSE(fs::exists(p.dir / "out/setup.exe.partial"));

    // The payload and raw-stream modes still work.
    r = run_builder(p.dir, QM_BUILD_EXE, {"--payload", "payload.txt", "--stub", "stub.bin", "-o", "payload.exe"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Payload mode: only the start of the output is checked, which must be the stub unchanged.
    EXPECT_EQ(read_text(p.dir / "payload.exe").compare(0, p.stub.size(), p.stub), 0);
    write_text(p.dir / "stream.bin", "not really a stream");
    r = run_builder(p.dir, QM_BUILD_EXE, {"--stream", "stream.bin", "--stub", "stub.bin", "--no-crc", "-o", "stream.exe"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Stream mode with --no-crc adds no checksum. The size is 1024 for the stub, 28 for a header
    // and the 19 bytes of "not really a stream".
    EXPECT_EQ(fs::file_size(p.dir / "stream.exe"), 1024u + 28u + 19u);
}

TEST(Cli, FailsWithoutTouchingTheOutput) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* first_error_line;  // the start of standard error
    };
    // Exit code 1 marks a build that was attempted and failed. Exit code 2 marks a command line
    // the builder rejects before building. Only the start of standard error is compared, because
    // some messages end with system error text.
    const Case cases[] = {
        {{"bad.toml", "-o", "out.exe", "--stub", "stub.bin"}, 1, "bad.toml:3: column 5: unknown instruction 'bogus'\n"
                                                                 "bad.toml:7: unknown setting 'x'\n"
                                                                 "quillmar-build: 2 errors; out.exe not written"},
        {{"missing.toml", "-o", "out.exe", "--stub", "stub.bin"}, 1, "quillmar-build: cannot read the description: missing.toml: "},
        {{"setup.toml", "-o", "out.exe", "--stub", "nostub.bin"}, 1, "quillmar-build: cannot read the stub: nostub.bin: "},
        {{"setup.toml", "-o", "out.exe", "--stub", "stub.bin", "--silent"}, 1, "quillmar-build: --no-crc, --force-crc"},
        // Once silently ignored: an installer of payload files has its own header block.
        {{"--payload", "payload.txt", "-o", "out.exe", "--stub", "stub.bin", "--uninstaller"}, 1,
         "quillmar-build: --uninstaller and --header-length apply to --stream only"},
        {{"--payload", "payload.txt", "-o", "out.exe", "--stub", "stub.bin", "--header-length", "12"}, 1,
         "quillmar-build: --uninstaller and --header-length apply to --stream only"},
        // Once read whole before the size was checked, and waited on for ever.
        {{"--payload", "payload.txt", "--payload", "huge.bin", "-o", "out.exe", "--stub", "stub.bin"}, 1,
         "quillmar-build: huge.bin: it holds 2147483648 bytes, more than the 2147483647 bytes a payload block can "
         "hold"},
        {{"--payload", "pipe", "-o", "out.exe", "--stub", "stub.bin"}, 1, "quillmar-build: pipe: it is not a regular file"},
        {{"setup.toml", "--stub", "stub.bin"}, 2, "usage: "},
        {{"setup.toml", "bad.toml", "-o", "out.exe"}, 2, "quillmar-build: only one description"},
        {{"setup.toml", "-o", "out.exe", "--fast"}, 2, "quillmar-build: unknown option --fast"},
        {{"setup.toml", "--payload", "payload.txt", "-o", "out.exe"}, 2, "usage: "},
        {{"setup.toml", "-o", "out.exe", "--threads", "many"}, 1, "quillmar-build: --threads: not a thread count"},
    };
    Project p("qm_cli_fail");
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        // Each case runs twice, once with no out.exe and once over an existing one. This shows
        // that a failure neither creates the output nor replaces an installer that was already
        // there.
        for (bool existing : {false, true}) {
            SCOPED_TRACE(shown + (existing ? "(over an existing file)" : ""));
            fs::remove(p.dir / "out.exe");
            if (existing) write_text(p.dir / "out.exe", "the previous installer");
            Result r = run_builder(p.dir, QM_BUILD_EXE, c.args);
            EXPECT_EQ(r.code, c.code) << r.err;
            // compare with the expected length checks that standard error starts with the expected
            // text. Later lines, such as the summary after the errors of bad.toml, may follow.
            EXPECT_EQ(r.err.compare(0, std::string(c.first_error_line).size(), c.first_error_line), 0) << r.err;
            if (existing) EXPECT_EQ(read_text(p.dir / "out.exe"), "the previous installer");
            else EXPECT_FALSE(fs::exists(p.dir / "out.exe"));
            // A failure must also remove its temporary ".partial" file, in both passes.
            EXPECT_FALSE(fs::exists(p.dir / "out.exe.partial"));
        }
    }
}

// Descriptions that name payloads the builder cannot or must not take: each
// gives one "file:line: message" error, exit code 1 and no installer, also
// over an installer that was there before. Before these were refused, a
// huge payload was read whole into memory, a pipe named by extract_file or
// license_file held the build for ever, and a very deep folder tree took
// minutes to walk before failing with a message thousands of characters long.
TEST(Cli, RefusesHostilePayloadsWithoutWritingAnything) {
    const fs::path dir = fs::temp_directory_path() / "qm_cli_hostile";
    fs::remove_all(dir);
    // The Cleanup object's destructor removes the folder even when an ASSERT returns early from
    // the test.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    write_text(dir / "stub.bin", std::string("MZ") + std::string(510, '\x01'));
    // Sparse: one byte more than a payload block's signed 32-bit length holds.
    write_text(dir / "huge.bin", "");
    fs::resize_file(dir / "huge.bin", 0x80000000ull);
    write_text(dir / "bigdir/a.txt", "a");
    write_text(dir / "bigdir/huge.bin", "");
    // 0x100000000 is 4294967296 bytes, sitting beside a small a.txt. The folder walk must still
    // report this file by its path within the folder.
    fs::resize_file(dir / "bigdir/huge.bin", 0x100000000ull);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "adir");
    std::string deep = "deep";
    // The loop runs for levels 0 to kMaxTreeDepth inclusive, so "deep" gets one "d" more than
    // kMaxTreeDepth allows.
    for (int level = 0; level <= kMaxTreeDepth; ++level) deep += "/d";
    write_text(dir / deep / "bottom.txt", "x");
    fs::create_directories(dir / "loop_parent/sub");
    // "up" points to "..", which is loop_parent. Walking sub/up would enter loop_parent again and
    // again.
    fs::create_directory_symlink("..", dir / "loop_parent/sub/up");
    fs::create_directories(dir / "loop_self");
    // A symbolic link to its own name. Resolving it fails with the system's "Too many levels of
    // symbolic links" error, which the case expects in its message.
    fs::create_symlink("self", dir / "loop_self/self");
    write_text(dir / "names/plain.txt", "x");
    write_text(dir / "names/\xE6\x97\xA5\xE6\x9C\xAC.txt", "x");  // 日本.txt
    write_text(dir / "winnames/ok.txt", "x");
    // A ':' in a name within a folder. The error for a single file differs and proposes a target
    // name.
    write_text(dir / "winnames/sub/a:b.txt", "x");

    struct Case {
        const char* script_line;  // line 3 of the description
        const char* extra;        // more settings, from line 6 on
        int line;
        const char* error;  // the message after "h.toml:<line>: " (and any column)
    };
    const Case cases[] = {
        {"file \"huge.bin\"", "", 3,
         "cannot read the payload file 'huge.bin': it holds 2147483648 bytes, more than the 2147483647 bytes a "
         "payload block can hold"},
        {"extract_file always, \"x\", \"huge.bin\"", "", 3,
         "cannot read the payload file 'huge.bin': it holds 2147483648 bytes, more than the 2147483647 bytes a "
         "payload block can hold"},
        {"files \"bigdir\"", "", 3,
         "cannot read the payload file 'bigdir/huge.bin': it holds 4294967296 bytes, more than the 2147483647 "
         "bytes a payload block can hold"},
        {"extract_file always, \"x\", \"pipe\"", "", 3, "cannot read the payload file 'pipe': it is not a regular file"},
        {"file \"pipe\"", "", 3, "cannot read the payload file 'pipe': it is not a regular file"},
        {"extract_file always, \"x\", \"adir\"", "", 3,
         "cannot read the payload file 'adir': it is a folder, not a file"},
        {"end", "[installer]\npages = [\"license\"]\nlicense_file = \"pipe\"\n", 8,
         "cannot read the license file 'pipe': it is not a regular file"},
        {"files \"deep\"", "", 3,
         "cannot read the payload folder 'deep': its folders nest more than 128 levels deep, down to 'd/d/.../d'"},
        {"files \"loop_parent\"", "", 3,
         "cannot read the payload folder 'loop_parent': 'sub/up' leads back into a folder that contains it"},
        {"files \"loop_self\"", "", 3,
         "cannot read the payload folder 'loop_self': cannot examine 'self': Too many levels of symbolic links"},
        {"files \"names\"", "", 3,
         "file name '\xE6\x97\xA5\xE6\x9C\xAC.txt': character \xE6\x97\xA5 (U+65E5) has no equivalent in Windows-1252"},
        {"file \"names/\xE6\x97\xA5\xE6\x9C\xAC.txt\"", "", 3,
         "file name '\xE6\x97\xA5\xE6\x9C\xAC.txt': character \xE6\x97\xA5 (U+65E5) has no equivalent in Windows-1252"},
        // Once installed into a stream of a file "a" on the target, its data out of sight.
        {"files \"winnames\"", "", 3, "file name 'sub/a:b.txt': ':' is not allowed in a Windows name"},
        {"file \"winnames/sub/a:b.txt\"", "", 3,
         "file name 'a:b.txt': ':' is not allowed in a Windows name; give it a target name: "
         "file \"winnames/sub/a:b.txt\", \"name\""},
    };
    for (const Case& c : cases) {
        // The description is rewritten for each case. Each case runs the builder twice, reusing
        // one stub and one set of payload files.
        write_text(dir / "h.toml", std::string("script = '''\ncore: create_directory \"{install_dir}\", true\n") +
                                       "      " + c.script_line + "\n      end\n'''\n" + c.extra +
                                       "[[sections]]\nname = \"Program\"\ncode = \"core\"\n"
                                       "[[languages]]\nid = 1033\n");
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.script_line) + (existing ? " (over an existing file)" : ""));
            fs::remove(dir / "out.exe");
            if (existing) write_text(dir / "out.exe", "the previous installer");
            Result r = run_builder(dir, QM_BUILD_EXE, {"h.toml", "-o", "out.exe", "--stub", "stub.bin"});
            EXPECT_EQ(r.code, 1) << r.err;
            const std::string place = "h.toml:" + std::to_string(c.line) + ": ";
            // rfind with position 0 checks that standard error starts with "h.toml:<line>: ". A
            // column may follow before c.error, which is why that is searched for anywhere.
            EXPECT_EQ(r.err.rfind(place, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\nquillmar-build: "), std::string::npos) << r.err;
            // The summary line names the output as not written, whatever error came before it.
            EXPECT_NE(r.err.find("; out.exe not written\n"), std::string::npos) << r.err;
            if (existing) EXPECT_EQ(read_text(dir / "out.exe"), "the previous installer");
            else EXPECT_FALSE(fs::exists(dir / "out.exe"));
            EXPECT_FALSE(fs::exists(dir / "out.exe.partial"));
        }
    }
}

// A payload file its owner may not read. Root reads it all the same, so the
// case means nothing there: the pipe and folder cases above stand for an
// unreadable payload then.
TEST(Cli, RefusesAPayloadItCannotOpen) {
    // Permission bits do not stop root from reading, so there the load would succeed and the test
    // would check nothing.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, which permissions do not stop from reading";
    const fs::path dir = fs::temp_directory_path() / "qm_cli_unreadable";
    fs::remove_all(dir);
    write_text(dir / "stub.bin", std::string("MZ") + std::string(510, '\x01'));
    write_text(dir / "locked.bin", "secret");
    // perms::none removes every permission bit, so the builder's open fails with "Permission
    // denied".
    fs::permissions(dir / "locked.bin", fs::perms::none);
    write_text(dir / "h.toml", "script = '''\ncore: create_directory \"{install_dir}\", true\n"
                               "      file \"locked.bin\"\n      end\n'''\n[[sections]]\nname = \"P\"\ncode = \"core\"\n"
                               "[[languages]]\nid = 1033\n");
    write_text(dir / "out.exe", "the previous installer");
    Result r = run_builder(dir, QM_BUILD_EXE, {"h.toml", "-o", "out.exe", "--stub", "stub.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("h.toml:3: column 12: cannot read the payload file 'locked.bin': Permission denied\n", 0), 0u)
        << r.err;
    EXPECT_EQ(read_text(dir / "out.exe"), "the previous installer");
    // The folder is removed only here, so a failed ASSERT earlier would leave it for the next
    // run's remove_all.
    fs::remove_all(dir);
}

TEST(Cli, TakesTheStubBesideItselfByDefault) {
    Project p("qm_cli_stub");
    fs::create_directories(p.dir / "bin");
    // The builder is copied into bin/ so that the stub it looks for by default is in a folder the
    // test controls.
    fs::copy_file(QM_BUILD_EXE, p.dir / "bin/quillmar-build");
    const std::string exe = (p.dir / "bin/quillmar-build").string();
    Result r = run_builder(p.dir, exe, {"setup.toml", "-o", "out.exe"});
    EXPECT_EQ(r.code, 1);
    // Without --stub the builder looks for quillmar-stub.exe in its own folder. If the file is
    // missing, it exits with 1, names the path it tried and writes nothing.
    EXPECT_NE(r.err.find("bin/quillmar-stub.exe does not exist; give the stub with --stub FILE"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(p.dir / "out.exe"));

    // With the stub placed beside the copy, the same command succeeds and the output starts with
    // the stub's bytes.
    write_text(p.dir / "bin/quillmar-stub.exe", p.stub);
    r = run_builder(p.dir, exe, {"setup.toml", "-o", "out.exe"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_text(p.dir / "out.exe").compare(0, p.stub.size(), p.stub), 0);
}

}  // namespace
}  // namespace quillmar
