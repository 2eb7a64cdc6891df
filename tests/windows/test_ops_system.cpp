// Libraries, plug-ins, shortcuts, fonts and control bitmaps from the script,
// and the instruction table as a whole.
#include "files_fixture.h"

#include <objbase.h>
#include <shobjidl.h>

#include <cstring>

#include "builder/opcodes.h"
#include "engine/instructions.h"
#include "engine/ops_system.h"

namespace {

using files_test::FileScript;
using Lines = std::vector<std::string>;

std::string beside_tests(const char* name) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir = path;
    // rfind plus one keeps the trailing backslash, so the name lands in the folder of the running
    // test program.
    return dir.substr(0, dir.rfind('\\') + 1) + name;
}

std::vector<std::string> stack_texts() {
    std::vector<std::string> out;
    for (StackNode* n = string_stack; n; n = n->next) out.push_back(n->text);
    return out;
}

// Every opcode the builder knows, except OP_RETURN, must be below OP_TABLE_SIZE and have a
// handler; the count check keeps a short or empty table from passing.
TEST(InstructionTable, EveryInstructionHasAHandler) {
    int count = 0;
    const quillmar::OpcodeInfo* table = quillmar::opcode_table(count);
    ASSERT_GT(count, 0);
    int handled = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t op = table[i].opcode;
        if (op == OP_RETURN) continue;  // ends the code segment before any handler
        ASSERT_LT(op, OP_TABLE_SIZE) << table[i].name;
        EXPECT_NE(instruction_table[op], nullptr) << table[i].name << " (" << op << ") has no handler";
        ++handled;
    }
    EXPECT_GT(handled, 60);
}

class Libraries : public FileScript {
protected:
    void SetUp() override {
        FileScript::SetUp();
        // $var9 holds the plug-in's path for the scripts; the copy in $var10 is a second path to
        // the same library.
        lstrcpyA(var_slots[9], beside_tests("engine_test_plugin.dll").c_str());
        // A second file of the same library: loaded apart from the first.
        ASSERT_TRUE(CopyFileA(var_slots[9], path("again.dll").c_str(), FALSE));
        lstrcpyA(var_slots[10], path("again.dll").c_str());
    }
    void TearDown() override {
        // Kept libraries are let go before the base teardown runs, so their files are no longer
        // held at that point.
        release_kept_libraries();
        FileScript::TearDown();
    }
};

TEST_F(Libraries, PluginChangesSlotsAndTheStackThatTheScriptSees) {
    // exchange pops the script's text into $var5 with the prefix "popped: ", writes the main
    // window number into $var6, and pushes its own node; on an empty stack it writes "empty"
    // instead.
    ASSERT_NO_FATAL_FAILURE(assemble(
        "call:   stack \"to the plug-in\"\n"
        "        call_library \"{var9}\", \"exchange\", none\n"
        "        stack $var3, pop\n"
        "        end\n"
        "empty:  call_library \"{var9}\", \"exchange\", none\n"
        "        end\n"));
    HWND window = CreateWindowExA(0, "STATIC", "main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    current_main_window = window;
    EXPECT_EQ(run("call"), 0);
    EXPECT_EQ(error_count, 0);
    EXPECT_STREQ(var_slots[5], "popped: to the plug-in");
    // The handle is compared through its int value, as the plug-in prints it.
    EXPECT_EQ(std::string(var_slots[6]), std::to_string((int)(LONG_PTR)window) + " 1024");
    EXPECT_STREQ(var_slots[3], "from the plug-in") << "the next pop sees the plug-in's node";
    // The script's own pop took the plug-in's node, so the stack is left empty.
    EXPECT_TRUE(stack_texts().empty());

    current_main_window = nullptr;
    EXPECT_EQ(run("empty"), 0);
    EXPECT_STREQ(var_slots[5], "empty");
    EXPECT_STREQ(var_slots[6], "0 1024") << "a silent run has no main window";
    // Nothing popped the plug-in's node this time, so it is still on the stack.
    EXPECT_EQ(stack_texts(), (Lines{"from the plug-in"}));
    EXPECT_TRUE(details_.take().empty()) << "a plug-in call writes no details line";
    DestroyWindow(window);
}

TEST_F(Libraries, KeptLoadedLibrariesKeepTheirState) {
    ASSERT_NO_FATAL_FAILURE(assemble(
        "kept:   call_library \"{var9}\", \"count\", none, true\n end\n"
        "freed:  call_library \"{var10}\", \"count\", none, false\n end\n"));
    EXPECT_EQ(run("kept"), 0);
    EXPECT_STREQ(var_slots[7], "1");
    EXPECT_EQ(run("kept"), 0);
    EXPECT_STREQ(var_slots[7], "2") << "the library stayed loaded";
    EXPECT_NE(GetModuleHandleA(var_slots[9]), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run("freed"), 0);
        EXPECT_STREQ(var_slots[7], "1") << "each call loads the library afresh";
    }
    EXPECT_EQ(GetModuleHandleA(var_slots[10]), nullptr) << "freed after the call";
    // Pushes were 1, 2 from kept and 1, 1 from freed; read top first, the stack is 1, 1, 2, 1.
    EXPECT_EQ(stack_texts(), (Lines{"1", "1", "2", "1"}));
    EXPECT_EQ(error_count, 0);

    // At exit the kept library is let go (its file can then be deleted with
    // the temporary folder), however many calls kept it.
    release_kept_libraries();
    EXPECT_EQ(GetModuleHandleA(var_slots[9]), nullptr);
    // The freed copy's file is no longer held, so it can be deleted.
    EXPECT_TRUE(DeleteFileA(path("again.dll").c_str()));
    EXPECT_EQ(run("kept"), 0);
    EXPECT_STREQ(var_slots[7], "1") << "loaded afresh";
}

// Pins a hang that the robustness suite found: at exit a kept library was
// freed for as long as the system accepted, which never ends for a library
// the system keeps loaded for good (kernel32), and unloads one that the
// process holds itself. Exit lets go of the script's references only.
TEST_F(Libraries, ExitLetsGoOfTheScriptsReferencesOnly) {
    // An extra reference is taken outside the script, so the check below can tell the script's
    // references apart from the process's own.
    HMODULE own = LoadLibraryA(var_slots[9]);  // as a program holds what it imports
    ASSERT_NE(own, nullptr);
    ASSERT_NO_FATAL_FAILURE(assemble(
        "kept:   call_library \"{var9}\", \"count\", none, true\n end\n"
        "system: call_library \"kernel32.dll\", \"GetTickCount\", none, true\n end\n"));
    // Three kept calls leave the count at 3 only if the library stayed loaded between them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run("kept"), 0);
    EXPECT_STREQ(var_slots[7], "3") << "kept loaded between the calls";
    EXPECT_EQ(run("system"), 0);
    EXPECT_EQ(error_count, 0);

    release_kept_libraries();  // returns, kernel32 included
    // After the release the module is still loaded, through this one reference alone.
    EXPECT_EQ(GetModuleHandleA(var_slots[9]), own) << "the process's own reference still holds it";
    EXPECT_TRUE(FreeLibrary(own));
    EXPECT_EQ(GetModuleHandleA(var_slots[9]), nullptr) << "no reference of the script's calls is left";
    EXPECT_NE(GetModuleHandleA("kernel32.dll"), nullptr);
}

TEST_F(Libraries, TextsAPlugInLeavesUnterminatedAreCut) {
    // overrun leaves an unterminated run of bytes both in $var8 and in a pushed node.
    ASSERT_NO_FATAL_FAILURE(assemble("over:   call_library \"{var9}\", \"overrun\", none\n end\n"));
    EXPECT_EQ(run("over"), 0);
    EXPECT_EQ(lstrlenA(var_slots[8]), 1023);
    // $var9 still has exactly the length of the path written in SetUp, so nothing ran past $var8.
    EXPECT_EQ(lstrlenA(var_slots[9]), (int)beside_tests("engine_test_plugin.dll").size()) << "the next slot is intact";
    const Lines texts = stack_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(1023, 'y'));
}

TEST_F(Libraries, PlainCallsAndFailuresSayWhatHappened) {
    ASSERT_NO_FATAL_FAILURE(assemble(
        "plain:    call_library \"{var9}\", \"plain\", \"calling: \"\n end\n"
        "nolib:    call_library \"{output_dir}\\missing.dll\", \"plain\", \"calling: \"\n end\n"
        "nofunc:   call_library \"{var9}\", \"no_such_function\", none\n end\n"));
    // Removing the variable first means that "yes" can only come from this run's call.
    SetEnvironmentVariableA("QM_PLAIN_CALLED", nullptr);
    EXPECT_EQ(run("plain"), 0);
    char mark[8] = "";
    GetEnvironmentVariableA("QM_PLAIN_CALLED", mark, sizeof(mark));
    EXPECT_STREQ(mark, "yes");
    EXPECT_EQ(error_count, 0);
    // The third operand is a detail text; the library path is appended to it as one line.
    EXPECT_EQ(details_.take(), (Lines{std::string("calling: ") + var_slots[9]}));

    struct Case {
        const char* label;
        std::string line;
    } cases[] = {
        {"nolib", "cannot load: " + path("missing.dll")},
        {"nofunc", "no function: no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t before = error_count;
        EXPECT_EQ(run(c.label), 0);
        // Each failure counts one error and writes one line that names the missing library or
        // function.
        EXPECT_EQ(error_count - before, 1);
        EXPECT_EQ(details_.take(), (Lines{c.line}));
    }
}

// What a shortcut file holds, read back through the shell's link object.
struct LinkFields {
    std::string target, arguments, working_dir, icon;
    // -1 tells an unread field apart from a real 0.
    int icon_index = -1, show = -1;
    WORD hotkey = 0;
};

bool read_link(const std::string& file, LinkFields& out) {
    // COM is started and stopped within each call, so read_link can be used on its own.
    if (FAILED(CoInitialize(nullptr))) return false;
    bool ok = false;
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&link))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&persist))) {
            WCHAR wide[MAX_PATH];
            MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
            if (SUCCEEDED(persist->Load(wide, STGM_READ))) {
                char text[MAX_PATH] = "";
                // SLGP_RAWPATH returns the stored path without expanding environment strings.
                link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
                out.target = text;
                text[0] = 0;
                link->GetArguments(text, MAX_PATH);
                out.arguments = text;
                text[0] = 0;
                link->GetWorkingDirectory(text, MAX_PATH);
                out.working_dir = text;
                text[0] = 0;
                int index = 0;
                link->GetIconLocation(text, MAX_PATH, &index);
                out.icon = text;
                ok = true;
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    // The numbers come from the file's fixed header (icon index at 0x38, show
    // command at 0x3C, hotkey at 0x40): the link object of the Wine in use
    // reads the show command back as 1 whatever the file holds.
    const std::string raw = test_files::read_text(file);
    // The fixed header must be long enough to hold all three fields read below; a shorter file is
    // a failure even if the load succeeded.
    if (raw.size() < 0x4C) return false;
    std::memcpy(&out.icon_index, &raw[0x38], 4);
    std::memcpy(&out.show, &raw[0x3C], 4);
    std::memcpy(&out.hotkey, &raw[0x40], 2);
    // ok is true only when the shell loaded the file; the header fields are copied in either case.
    return ok;
}

class Shortcuts : public FileScript {};

TEST_F(Shortcuts, WrittenWithEveryFieldAndReadBack) {
    ASSERT_NO_FATAL_FAILURE(assemble(
        "full:   create_shortcut \"{output_dir}\\Full.lnk\", \"{output_dir}\\app.exe\", \"--open \"\"a b\"\"\", "
        "\"{output_dir}\\app.ico\", 2|SHOW_MAXIMIZED|(0x0651<<16)\n end\n"
        "bare:   create_shortcut \"{output_dir}\\Bare.lnk\", \"{output_dir}\\app.exe\"\n end\n"
        "empty:  create_shortcut \"{output_dir}\\Empty.lnk\", \"\"\n end\n"));
    // The target file is written before the shortcuts are created, so that it exists.
    test_files::write_text(path("app.exe"), "not really a program");
    EXPECT_EQ(run("full"), 0);
    EXPECT_EQ(run("bare"), 0);
    EXPECT_EQ(error_count, 0);
    EXPECT_EQ(details_.take(), (Lines{"shortcut: " + path("Full.lnk"), "shortcut: " + path("Bare.lnk")}));

    LinkFields full;
    ASSERT_TRUE(read_link(path("Full.lnk"), full));
    EXPECT_EQ(full.target, path("app.exe"));
    EXPECT_EQ(full.arguments, "--open \"a b\"");
    // The working directory is the folder of the target.
    EXPECT_EQ(full.working_dir, dir_) << "OutputDir";
    EXPECT_EQ(full.icon, path("app.ico"));
    EXPECT_EQ(full.icon_index, 2);
    EXPECT_EQ(full.show, SW_SHOWMAXIMIZED);
    EXPECT_EQ(full.hotkey, 0x0651) << "Ctrl+Alt+Q";

    LinkFields bare;
    ASSERT_TRUE(read_link(path("Bare.lnk"), bare));
    EXPECT_EQ(bare.target, path("app.exe"));
    EXPECT_EQ(bare.arguments, "");
    EXPECT_EQ(bare.icon, "");
    // A show value that was left unset reads back as SW_SHOWNORMAL.
    EXPECT_EQ(bare.show, SW_SHOWNORMAL) << "left at the link's default";
    EXPECT_EQ(bare.icon_index, 0);
    EXPECT_EQ(bare.hotkey, 0);

    // An empty target cannot be set: nothing is written.
    EXPECT_EQ(run("empty"), 0);
    // The error count is 1 only after the empty run, because the two successful runs were checked
    // to leave 0 above.
    EXPECT_EQ(error_count, 1);
    EXPECT_FALSE(files_test::exists(path("Empty.lnk")));
    EXPECT_EQ(details_.take(), (Lines{"shortcut failed: " + path("Empty.lnk")}));
}

class Fonts : public engine_test::Script {};

TEST_F(Fonts, HeightFromPointsAndTheDisplayStylesAndFace) {
    ASSERT_NO_FATAL_FAILURE(load_script(
        "bold:   create_font $var0, \"Arial\", 8, 700, italic|underline\n end\n"
        "long:   create_font $var1, \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\", 20, 400, strikeout\n end\n"));
    HDC screen = GetDC(nullptr);
    // The expected heights come from the screen's vertical DPI, as the instruction computes them.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(run("bold"), 0);
    EXPECT_EQ(run("long"), 0);
    struct Case {
        int slot;
        LONG height;
        LONG weight;
        int italic, underline, strike;
        const char* face;
    } cases[] = {
        {0, -MulDiv(8, dpi, 72), 700, 1, 1, 0, "Arial"},
        {1, -MulDiv(20, dpi, 72), 400, 0, 0, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        // The slot holds the font handle as a decimal number, read back with the engine's own
        // number reader.
        HFONT font = (HFONT)(LONG_PTR)read_number(var_slots[c.slot]);
        LOGFONTA got{};
        ASSERT_EQ(GetObjectA(font, sizeof(got), &got), (int)sizeof(got)) << var_slots[c.slot];
        EXPECT_EQ(got.lfHeight, c.height);
        EXPECT_EQ(got.lfWeight, c.weight);
        EXPECT_EQ(!!got.lfItalic, c.italic);
        EXPECT_EQ(!!got.lfUnderline, c.underline);
        EXPECT_EQ(!!got.lfStrikeOut, c.strike);
        EXPECT_STREQ(got.lfFaceName, c.face);
        DeleteObject(font);
    }
    if (dpi == 96) {
        // Traced: 8 * 96 / 72 = 10.67, which MulDiv rounds to 11.
        EXPECT_EQ(cases[0].height, -11) << "8 points at 96 pixels per inch";
    }
}

class ControlBitmaps : public FileScript {};

// A 24-bit bitmap file of `width` by `height` pixels.
void write_bitmap(const std::string& file, int width, int height) {
    // Rows are padded to four bytes; 8 pixels take 24 bytes, which are already aligned.
    const int row = (width * 3 + 3) & ~3;
    // 54 bytes is the 14-byte file header plus the 40-byte info header; the pixels stay zeroed.
    std::string bytes(54 + row * height, '\0');
    BITMAPFILEHEADER* head = (BITMAPFILEHEADER*)&bytes[0];
    head->bfType = 0x4D42;
    head->bfSize = (DWORD)bytes.size();
    head->bfOffBits = 54;
    BITMAPINFOHEADER* info = (BITMAPINFOHEADER*)&bytes[14];
    info->biSize = 40;
    info->biWidth = width;
    info->biHeight = height;
    info->biPlanes = 1;
    info->biBitCount = 24;
    test_files::write_file(file, bytes.data(), bytes.size());
}

TEST_F(ControlBitmaps, LoadedFittedOrAtTheirSizeAndReplaced) {
    ASSERT_NO_FATAL_FAILURE(assemble(
        "fit:     set_control_bitmap \"{output_dir}\\logo.bmp\", 1200, true\n end\n"
        "own:     set_control_bitmap \"{output_dir}\\logo.bmp\", 1200\n end\n"
        "missing: set_control_bitmap \"{output_dir}\\missing.bmp\", 1200\n end\n"));
    // The image is 8x6 and the control is 40x30, so fitting shows up as a change of size.
    write_bitmap(path("logo.bmp"), 8, 6);
    HWND main = CreateWindowExA(0, "STATIC", "main", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD | SS_BITMAP | SS_CENTERIMAGE, 10, 10, 40, 30, main,
                                   (HMENU)1200, nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    current_main_window = main;
    auto shown_size = [&]() {
        HBITMAP shown = (HBITMAP)SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0);
        BITMAP b{};
        if (!shown || GetObjectA(shown, sizeof(b), &b) != sizeof(b)) return std::string("none");
        return std::to_string(b.bmWidth) + "x" + std::to_string(b.bmHeight);
    };
    EXPECT_EQ(run("fit"), 0);
    EXPECT_EQ(shown_size(), "40x30") << "fitted to the control";
    HBITMAP first = control_bitmap;
    EXPECT_EQ(run("own"), 0);
    EXPECT_EQ(shown_size(), "8x6");
    BITMAP b{};
    // GetObjectA returns 0 for the first bitmap, which shows it was deleted when it was replaced.
    EXPECT_EQ(GetObjectA(first, sizeof(b), &b), 0) << "the bitmap shown before was deleted";
    EXPECT_EQ(run("missing"), 0);
    // A missing file clears the bitmap and leaves the control without an image.
    EXPECT_EQ(control_bitmap, nullptr);
    EXPECT_EQ(shown_size(), "none");
    EXPECT_EQ(error_count, 0) << "nothing is reported";
    DestroyWindow(main);
}

}  // namespace
