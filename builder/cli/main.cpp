// quillmar-build: makes an installer from an installer description, or, for
// tests and measurements, from payload files alone or from a ready stream.
//
//   quillmar-build DESCRIPTION.toml -o INSTALLER.exe [--stub STUB.exe] [--threads N] [--trailer FILE]
//   quillmar-build (--payload FILE)... [--no-crc] [--force-crc] [--silent] [--stub STUB.exe]
//                  [--trailer FILE] -o OUT.exe
//   quillmar-build --stream STREAM.bin [--header-length N] [--no-crc] [--force-crc] [--silent]
//                  [--uninstaller] [--stub STUB.exe] [--trailer FILE] -o OUT.exe
//
// Without --stub, the stub is quillmar-stub.exe in the folder of this program.
// Errors in a description are printed as "file:line: message"; any error
// gives exit code 1 (2 for a wrong command line) and leaves the output file
// as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "builder/compressor.h"
#include "builder/datablock_writer.h"
#include "builder/description.h"
#include "builder/image.h"
#include "builder/source_files.h"
#include "datablock/opcodes.h"
#include "datablock/records.h"

using namespace quillmar;

namespace {

// Default stub file name, looked for in the folder of this program when --stub is not given, and
// named in the usage text.
const char* const kStubName = "quillmar-stub.exe";

// Prints the synopsis to standard error and returns 2, the exit code for a wrong command line. For
// -h and --help, main discards the 2 and returns 0.
int usage() {
    std::fprintf(stderr,
                 "usage: quillmar-build DESCRIPTION.toml -o INSTALLER.exe [--stub STUB.exe] [--threads N]\n"
                 "                      [--trailer FILE]\n"
                 "       quillmar-build (--payload FILE)... [--no-crc] [--force-crc] [--silent]\n"
                 "                      [--stub STUB.exe] [--trailer FILE] -o OUT.exe\n"
                 "       quillmar-build --stream STREAM.bin [--header-length N] [--no-crc] [--force-crc]\n"
                 "                      [--silent] [--uninstaller] [--stub STUB.exe] [--trailer FILE] -o OUT.exe\n"
                 "Without --stub the stub is %s beside quillmar-build.\n",
                 kStubName);
    return 2;
}

// Returns 1 so that main can leave with `return fail(...)` on any error that is not a command-line
// mistake.
int fail(const std::string& message) {
    std::fprintf(stderr, "quillmar-build: %s\n", message.c_str());
    return 1;
}

// The folder of the running program, or "" when it cannot be told.
std::string program_folder(const char* argv0) {
#ifdef _WIN32
    // A path as long as the buffer counts as possibly cut off, so only a length strictly below its
    // size is taken. Otherwise the code falls through to the argv[0] fallback below.
    char path[32768];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) return std::filesystem::path(std::string(path, n)).parent_path().string();
#else
    std::error_code ec;
    // On systems without /proc, ec is set and the folder comes from argv[0] instead.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path().string();
#endif
    // For a bare program name such as "quillmar-build", found through PATH, the parent is empty.
    // The caller then uses the stub name alone, relative to the current folder.
    return std::filesystem::path(argv0 ? argv0 : "").parent_path().string();
}

// Lets ProgressLine choose between rewriting one line in place and printing whole lines.
bool is_terminal(FILE* f) {
#ifdef _WIN32
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// Progress of one compression on standard error: one line updated in place
// on a terminal, else a line at each quarter.
class ProgressLine {
public:
    // Whether standard error is a terminal is decided once, when the object is made, and kept for
    // every later call.
    explicit ProgressLine(std::string what) : what_(std::move(what)), terminal_(is_terminal(stderr)) {}

    // The percentage is done*100/total in 64-bit arithmetic, so large totals cannot overflow. For
    // example, done 3 of total 8 gives 37. A total of 0 counts as finished, 100.
    void operator()(size_t done, size_t total) {
        int percent = total == 0 ? 100 : (int)((unsigned long long)done * 100 / total);
        if (terminal_) {
            // Only a change of the percentage is drawn. The carriage return overwrites the line,
            // and the newline at 100 keeps later output off it.
            if (percent == shown_) return;
            std::fprintf(stderr, "\rcompressing %s: %3d%%", what_.c_str(), percent);
            if (percent == 100) std::fputc('\n', stderr);
        } else {
            // A line is printed only on entering a new quarter: shown 24 then 30 prints (0 vs 1),
            // shown 30 then 49 does not. Since -1/25 is 0 in C++, the shown_ >= 0 test is what
            // lets the first call print when it is below 25%.
            if (percent / 25 == shown_ / 25 && shown_ >= 0) return;
            std::fprintf(stderr, "compressing %s: %d%%\n", what_.c_str(), percent);
        }
        shown_ = percent;
        std::fflush(stderr);
    }

private:
    std::string what_;
    bool terminal_;
    // -1 until the first line is printed.
    int shown_ = -1;
};

}  // namespace

// Parses the options, requires exactly one input mode, reads and checks everything, and only then
// builds and writes the image.
int main(int argc, char** argv) {
    std::string description_path, stub_path, stream_path, trailer_path, out_path;
    std::vector<std::string> payload_paths;
    ImageOptions options;
    // CRC is on unless --no-crc clears it. In description mode, these flags are replaced by the
    // model's own flags further down.
    options.flags = FH_CRC;
    bool flag_options = false;    // --no-crc, --force-crc, --silent, --uninstaller, --header-length
    bool stream_options = false;  // --uninstaller, --header-length: only a raw stream needs them
    // -1 stands for no --header-length. Only the stream mode reads it.
    long long header_length = -1;
    // Stays 0 unless --threads is given, and is passed to compress_stream unchanged.
    unsigned threads = 0;

    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Consumes the next argument, advancing i past it. It returns false when the option is the
        // last argument, which main turns into the usage exit.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        // The text of a numeric option, checked with strtoll below.
        std::string number;
        if (arg == "--stub") {
            if (!value(stub_path)) return usage();
        } else if (arg == "--stream") {
            if (!value(stream_path)) return usage();
        } else if (arg == "--payload") {
            std::string path;
            if (!value(path)) return usage();
            payload_paths.push_back(path);
        } else if (arg == "--trailer") {
            if (!value(trailer_path)) return usage();
        } else if (arg == "-o") {
            if (!value(out_path)) return usage();
        } else if (arg == "--header-length") {
            if (!value(number)) return usage();
            char* end = nullptr;
            // The end pointer must reach the string's terminator: "12k" stops at 'k' and is
            // refused. The upper bound 0x7FFFFFFF keeps the value inside the int32_t
            // header_length.
            header_length = std::strtoll(number.c_str(), &end, 10);
            if (number.empty() || *end || header_length < 0 || header_length > 0x7FFFFFFF)
                return fail("--header-length: not a length: " + number);
            flag_options = stream_options = true;
        } else if (arg == "--threads") {
            if (!value(number)) return usage();
            char* end = nullptr;
            long long n = std::strtoll(number.c_str(), &end, 10);
            // The same whole-string check as for --header-length, with counts from 0 to 1024.
            if (number.empty() || *end || n < 0 || n > 1024) return fail("--threads: not a thread count: " + number);
            threads = (unsigned)n;
        } else if (arg == "--no-crc") {
            options.flags &= ~FH_CRC;
            flag_options = true;
        } else if (arg == "--force-crc") {
            options.flags |= FH_FORCE_CRC;
            flag_options = true;
        } else if (arg == "--silent") {
            options.flags |= FH_SILENT;
            flag_options = true;
        } else if (arg == "--uninstaller") {
            options.flags |= FH_UNINSTALLER;
            flag_options = stream_options = true;
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "quillmar-build: unknown option %s\n", arg.c_str());
            return usage();
        } else if (description_path.empty()) {
            description_path = arg;
        } else {
            std::fprintf(stderr, "quillmar-build: only one description can be built at a time\n");
            return usage();
        }
    }
    // Each of the three inputs adds 1 when present. A description together with --payload gives 2
    // and none gives 0, and both end in the usage exit.
    const int modes = !description_path.empty() + !payload_paths.empty() + !stream_path.empty();
    if (out_path.empty() || modes != 1) return usage();
    // A description carries its own header flags from its [installer] table, so these command-line
    // flags would be overwritten and are refused instead.
    if (!description_path.empty() && flag_options) {
        return fail("--no-crc, --force-crc, --silent, --uninstaller and --header-length do not apply to a "
                    "description: set crc, force_crc and silent in its [installer] table");
    }
    // Payload mode builds its own header block, so the options that describe a ready stream make
    // no sense there.
    if (!payload_paths.empty() && stream_options) {
        return fail("--uninstaller and --header-length apply to --stream only: an installer made of payload "
                    "files gets its own header block");
    }

    // Everything is read and checked before the stub is looked for.
    DataBlockModel model;
    if (!description_path.empty()) {
        Bytes text;
        std::string error;
        if (!read_file(description_path, text, error)) return fail("cannot read the description: " + error);
        std::vector<Diagnostic> errors;
        // Relative payload and license paths in the description resolve against its folder. For a
        // bare file name, this folder is empty and the names are used as written.
        std::string base = std::filesystem::path(description_path).parent_path().string();
        // load_description leaves the model untouched on failure. All of its diagnostics are
        // printed before main exits with 1.
        if (!load_description(std::string(text.begin(), text.end()), description_path, base, model, errors)) {
            for (const Diagnostic& e : errors) std::fprintf(stderr, "%s\n", e.text().c_str());
            std::fprintf(stderr, "quillmar-build: %zu error%s; %s not written\n", errors.size(),
                         errors.size() == 1 ? "" : "s", out_path.c_str());
            return 1;
        }
    }

    if (stub_path.empty()) {
        // Without --stub, the stub must exist beside this program. The check happens only after
        // the description has been read without error.
        std::string folder = program_folder(argc > 0 ? argv[0] : nullptr);
        stub_path = (folder.empty() ? std::string(kStubName) : folder + "/" + kStubName);
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path a plain false instead of an
        // exception.
        if (!std::filesystem::is_regular_file(stub_path, ec))
            return fail("no stub: " + stub_path + " does not exist; give the stub with --stub FILE");
    }
    Bytes stub, stream, image;
    std::string error;
    if (!read_file(stub_path, stub, error)) return fail("cannot read the stub: " + error);
    // The trailer bytes go into options and are handed to both builders.
    if (!trailer_path.empty() && !read_file(trailer_path, options.trailer, error)) return fail(error);

    // Payload mode makes a minimal model: one language 1033 with just a caption, a script of a
    // single return entry, and each file as a payload block in command-line order.
    if (!payload_paths.empty()) {
        Language english(1033);
        english.strings[LS_CAPTION] = model.pool.add_text("Quillmar");
        model.languages = {english};
        model.entries = {{OP_RETURN, 0, 0, 0, 0, 0}};
        // Each block counts 4 bytes plus its length. The running total lets read_payload_file
        // refuse a file that would take the blocks past their limit.
        uint64_t stored = 0;  // the payload blocks so far, with their lengths
        for (const std::string& path : payload_paths) {
            Bytes payload;
            if (!read_payload_file(path, stored, payload, error)) return fail(path + ": " + error);
            stored += 4 + payload.size();
            model.add_payload(std::move(payload));
        }
        model.image_flags = options.flags;
    }

    if (stream_path.empty()) {
        // In description mode these flags come from the [installer] table, read by Loader::common.
        options.flags = model.image_flags;
        int compressions = 0;
        // Set only when the description has an [uninstaller] table.
        const bool with_uninstaller = model.uninstaller_model != nullptr;
        auto compress = [&](const Bytes& b) {
            // The uninstaller's data block is compressed first, inside the installer's.
            ProgressLine progress(with_uninstaller && compressions++ == 0 ? "the uninstaller" : "the installer");
            // std::ref makes the callbacks reach this ProgressLine object itself, so its shown_
            // state persists across calls rather than living in a copy.
            return compress_stream(b.data(), b.size(), Framing::quillmar, threads, std::ref(progress));
        };
        try {
            // An exception thrown while compressing becomes exit code 1 with its message, like any
            // other build failure.
            if (!build_installer(model, stub, compress, options, image, error)) return fail(error);
        } catch (const std::exception& e) {
            return fail(std::string("compression failed: ") + e.what());
        }
        if (!write_file_atomically(out_path, image, error)) return fail(error);
        // For example, count(1, "section") gives "1 section" and count(3, "section") gives "3
        // sections".
        auto count = [](size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
        std::printf("%s: %zu bytes (stub %zu, %s, %s%s, data block at 0x%zx%s)\n", out_path.c_str(), image.size(),
                    stub.size(), count(model.sections.size(), "section").c_str(),
                    count(model.payloads.size(), "payload block").c_str(),
                    with_uninstaller ? ", with its uninstaller" : "", first_header_offset(stub.size()),
                    (options.flags & FH_CRC) ? ", CRC-32" : "");
        return 0;
    }

    // Stream mode skips the model: the stub and the ready stream go straight to
    // build_installer_image.
    if (!read_file(stream_path, stream, error)) return fail(error);
    // A raw stream carries no header records to tell the header block's
    // length, so it defaults to the whole stream.
    options.header_length = header_length >= 0 ? (int32_t)header_length : (int32_t)std::min<size_t>(stream.size(), 0x7FFFFFFF);
    if (!build_installer_image(stub, stream, options, image, error)) return fail(error);
    if (!write_file_atomically(out_path, image, error)) return fail(error);
    // The reported offset uses options.stub_alignment here, which the description and payload
    // summary does not pass.
    std::printf("%s: %zu bytes (stub %zu, data block at 0x%zx%s)\n", out_path.c_str(), image.size(), stub.size(),
                first_header_offset(stub.size(), options.stub_alignment), (options.flags & FH_CRC) ? ", CRC-32" : "");
    return 0;
}
