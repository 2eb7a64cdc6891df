// The plug-in header's helpers, and the example plug-in textfun.dll called
// the way the installer calls a plug-in: loaded with LoadLibraryA, each
// function looked up with GetProcAddress and given the window, the slot size,
// slot 0's address and the stack's top pointer.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/number.h"
#include "sdk/quillmar_plugin.h"

namespace {

// The texts on the stack, bottom first (the order in which they were pushed).
std::vector<std::string> stack_texts(StackNode* top) {
    // Walks from the top pointer along next and inserts each text at the front, so the vector
    // comes out bottom first. strnlen stops at the text array's size, so a node with no terminator
    // is read only up to its end.
    std::vector<std::string> texts;
    for (StackNode* node = top; node; node = node->next)
        texts.insert(texts.begin(), std::string(node->text, strnlen(node->text, sizeof node->text)));
    return texts;
}

// qm_pop returns nonzero once the stack is empty. A size of 0 with no buffer drops each node
// without writing anything.
void free_stack(StackNode** stack) {
    while (!qm_pop(stack, nullptr, 0)) {
    }
}

// The slots as the installer lays them out, with guard bytes behind them
// that nothing may write.
struct SlotArea {
    // Slot i starts i * QM_SLOT_SIZE bytes after slot 0, and guard follows the last slot directly,
    // so a write that runs past the last slot lands in guard.
    char slots[QM_SLOT_COUNT][QM_SLOT_SIZE];
    char guard[256];
};

// Every test fills the whole area with this byte first, so any byte that still holds it was not
// written.
const char kGuard = '\x5A';

}  // namespace

// ---- The header ----------------------------------------------------------------

TEST(PluginHeader, LayoutIsTheInstallers) {
    // A node is the next pointer followed by the text: 4 + 1024 = 1028 bytes with 4-byte pointers,
    // and 8 + 1024 = 1032 with 8-byte pointers.
    EXPECT_EQ(sizeof(StackNode), sizeof(void*) == 4 ? 1028u : 1032u);
    EXPECT_EQ(offsetof(StackNode, next), 0u);
    EXPECT_EQ(offsetof(StackNode, text), sizeof(void*));
    // Pins the header's slot numbers, so a renumbered constant fails here instead of inside a
    // plug-in.
    EXPECT_EQ(QM_VAR_19, 19);
    EXPECT_EQ(QM_COMMAND_LINE, 20);
    EXPECT_EQ(QM_INSTALL_DIR, 21);
    EXPECT_EQ(QM_OUTPUT_DIR, 22);
    EXPECT_EQ(QM_EXE_DIR, 23);
    EXPECT_EQ(QM_LANG_ID, 24);
}

TEST(PluginHeader, PushAndPopCutAndReportAnEmptyStack) {
    StackNode* stack = nullptr;
    char buffer[QM_SLOT_SIZE] = "unchanged";
    // Popping an empty stack reports failure and leaves the buffer as it was.
    EXPECT_NE(qm_pop(&stack, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(qm_stack_depth(&stack), 0);

    // The 2000-byte text is kept as 1023 bytes plus a terminator, and a null text becomes an empty
    // entry. The last push, "abcdef", ends on top.
    ASSERT_EQ(qm_push(&stack, std::string(2000, 'q').c_str()), 0);
    ASSERT_EQ(qm_push(&stack, nullptr), 0);
    ASSERT_EQ(qm_push(&stack, "abcdef"), 0);
    EXPECT_EQ(qm_stack_depth(&stack), 3);
    EXPECT_EQ(stack_texts(stack), (std::vector<std::string>{std::string(1023, 'q'), "", "abcdef"}));

    char small[4];
    EXPECT_EQ(qm_pop(&stack, small, sizeof small), 0);  // cut to the buffer
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(qm_pop(&stack, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(qm_pop(&stack, buffer, 0), 0);  // dropped, buffer untouched
    EXPECT_STREQ(buffer, "");
    // Three pushes and three pops bring the top pointer back to null.
    EXPECT_EQ(stack, nullptr);
    EXPECT_NE(qm_pop(&stack, buffer, sizeof buffer), 0);
}

TEST(PluginHeader, SlotWritesStayInsideTheirSlot) {
    SlotArea area;
    memset(&area, kGuard, sizeof area);
    char* slots = &area.slots[0][0];

    // A 3000-byte text written to a slot keeps its first 1023 bytes and a terminator inside that
    // slot.
    EXPECT_EQ(qm_set_slot(slots, QM_LANG_ID, std::string(3000, 'L').c_str()), 0);
    EXPECT_EQ(std::string(area.slots[QM_LANG_ID]), std::string(1023, 'L'));
    // INT_MIN needs 11 characters, which fit in a slot.
    EXPECT_EQ(qm_set_slot_int(slots, QM_VAR_3, INT_MIN), 0);
    EXPECT_STREQ(area.slots[QM_VAR_3], "-2147483648");
    EXPECT_EQ(qm_slot(slots, QM_EXE_DIR), area.slots[QM_EXE_DIR]);

    // Indexes below 0 and at or past QM_SLOT_COUNT, up to INT_MAX, give no address and make the
    // write report failure.
    for (int bad : {-1, QM_SLOT_COUNT, INT_MAX}) {
        EXPECT_EQ(qm_slot(slots, bad), nullptr) << bad;
        EXPECT_NE(qm_set_slot(slots, bad, "x"), 0) << bad;
    }
    // Slot 0 was never written, so its first byte must still be the guard. The loop then checks
    // that no byte behind the slots changed.
    EXPECT_EQ(area.slots[QM_VAR_0][0], kGuard);
    for (char c : area.guard) ASSERT_EQ(c, kGuard);
}

TEST(PluginHeader, ParsesNumbersAsTheScriptDoes) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},          {"42", 42},
        {"-17", -17},      {"12abc", 12},
        {"0x1F", 31},      {"0XfF", 255},
        {"017", 15},       {"019", 1},  // octal up to the 9
        {"09", 9},         {"", 0},
        {"abc", 0},        {" 5", 0},
        {"+5", 0},         {"-", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"4294967295", -1},  // wraps at 32 bits
        {"0xFFFFFFFF", -1},
        {"0x80000000", INT_MIN},
    };
    // Each text must give the expected value and also match the engine's read_number. For example,
    // "0x1F" is 16 + 15 = 31, and "4294967295" wraps to -1 at 32 bits.
    for (const Case& c : cases) {
        EXPECT_EQ(qm_parse_int(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(qm_parse_int(c.text), read_number(c.text)) << "the script reads \"" << c.text << "\" otherwise";
    }
    // A null text reads as 0.
    EXPECT_EQ(qm_parse_int(nullptr), 0);

    // Twelve bytes hold the 11 characters of INT_MIN and a terminator. The return value counts the
    // characters without the terminator.
    char text[12];
    EXPECT_EQ(qm_format_int(text, INT_MIN), 11);
    EXPECT_STREQ(text, "-2147483648");
}

// ---- The example plug-in -------------------------------------------------------

class TextFun : public ::testing::Test {
protected:
    // A fatal failure here skips the test body. Each slot is then filled with "slot i", so any
    // slot a function changes stands out.
    void SetUp() override {
        const char* path = getenv("QM_TEXTFUN_DLL");
        ASSERT_NE(path, nullptr) << "QM_TEXTFUN_DLL names the example plug-in";
        path_ = path;
        load();
        memset(&area_, kGuard, sizeof area_);
        for (int i = 0; i < QM_SLOT_COUNT; ++i) wsprintfA(area_.slots[i], "slot %d", i);
    }

    // library_ can be null when a test unloaded the plug-in itself.
    void TearDown() override {
        free_stack(&stack_);
        if (library_) FreeLibrary(library_);
    }

    // Used by SetUp and again after an explicit unload, which gives the plug-in fresh static
    // state.
    void load() {
        library_ = LoadLibraryA(path_.c_str());
        ASSERT_NE(library_, nullptr) << path_ << ": error " << GetLastError();
    }

    // The cast through void* turns the FARPROC into the plug-in signature. Passing the address of
    // stack_ lets the function pop and push, replacing the top pointer.
    void call(const char* name) {
        QmPluginFunction function = (QmPluginFunction)(void*)GetProcAddress(library_, name);
        ASSERT_NE(function, nullptr) << name;
        function(nullptr, QM_SLOT_SIZE, &area_.slots[0][0], &stack_);
    }

    // Pushes in vector order, so the last text ends on top, matching stack_texts.
    void push_all(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) ASSERT_EQ(qm_push(&stack_, text.c_str()), 0);
    }

    // Only $var0 and the install folder may differ from what SetUp wrote, and
    // nothing past the last slot is ever written.
    void expect_other_slots_untouched() {
        // Starts at 1 because slot 0 is $var0, which functions may set. The install folder is
        // skipped because each case writes its own.
        for (int i = 1; i < QM_SLOT_COUNT; ++i) {
            if (i == QM_INSTALL_DIR) continue;
            // Sixteen bytes hold "slot " plus the index digits and the terminator.
            char expected[16];
            wsprintfA(expected, "slot %d", i);
            EXPECT_STREQ(area_.slots[i], expected) << "slot " << i;
        }
        for (char c : area_.guard) ASSERT_EQ(c, kGuard);
    }

    std::string path_;
    HMODULE library_ = nullptr;
    SlotArea area_;
    StackNode* stack_ = nullptr;
};

// The rows below show the argument order. join puts the top text first. find searches the top text
// for the one beneath it and pushes the byte offset, for example 6 for "world" in "hello world".
// length writes to $var0 and pushes nothing. install_path adds a backslash only when the folder is
// non-empty and does not end in one.
TEST_F(TextFun, FunctionsTakeTheirArgumentsAndGiveTheirResult) {
    struct Case {
        const char* function;
        const char* install_dir;
        std::vector<std::string> before;  // bottom first: the last is the top
        std::vector<std::string> after;
        const char* var0;  // null: $var0 is left alone
    } cases[] = {
        {"upper", "", {"below", "Hello, World 42!"}, {"below", "HELLO, WORLD 42!"}, nullptr},
        {"upper", "", {""}, {""}, nullptr},
        {"join", "", {"below", "bar", "foo"}, {"below", "foobar"}, nullptr},
        {"join", "", {"", "foo"}, {"foo"}, nullptr},
        {"join", "", {"bar", ""}, {"bar"}, nullptr},
        {"length", "", {"below", "hello"}, {"below"}, "5"},
        {"length", "", {""}, {}, "0"},
        {"find", "", {"below", "world", "hello world"}, {"below", "6"}, nullptr},
        {"find", "", {"hello", "hello world"}, {"0"}, nullptr},
        {"find", "", {"lo", "hello world"}, {"3"}, nullptr},
        {"find", "", {"word", "hello world"}, {"-1"}, nullptr},
        {"find", "", {"Hello", "hello"}, {"-1"}, nullptr},  // bytes compare exactly
        {"find", "", {"hello!", "hello"}, {"-1"}, nullptr},
        {"find", "", {"", "abc"}, {"0"}, nullptr},
        {"find", "", {"a", ""}, {"-1"}, nullptr},
        {"install_path", "C:\\Program Files\\App", {"below", "bin\\app.exe"},
         {"below", "C:\\Program Files\\App\\bin\\app.exe"}, nullptr},
        {"install_path", "C:\\", {"x.txt"}, {"C:\\x.txt"}, nullptr},
        {"install_path", "", {"x.txt"}, {"x.txt"}, nullptr},
        {"install_path", "D:\\App", {""}, {"D:\\App\\"}, nullptr},
    };
    for (const Case& c : cases) {
        // Labels each failure with the function and its top text, since all cases share one test.
        SCOPED_TRACE(std::string(c.function) + " on top \"" + (c.before.empty() ? "" : c.before.back()) + "\"");
        // Each case starts with an empty stack, $var0 reset and its own install folder, so nothing
        // carries over from the case before.
        free_stack(&stack_);
        qm_set_slot(&area_.slots[0][0], QM_VAR_0, "untouched");
        qm_set_slot(&area_.slots[0][0], QM_INSTALL_DIR, c.install_dir);
        push_all(c.before);
        call(c.function);
        EXPECT_EQ(stack_texts(stack_), c.after);
        EXPECT_STREQ(area_.slots[QM_VAR_0], c.var0 ? c.var0 : "untouched");
        EXPECT_STREQ(area_.slots[QM_INSTALL_DIR], c.install_dir);
        expect_other_slots_untouched();
    }
}

// join and find need two texts; the others need one. Short of that, the stack stays as it was and
// $var0 becomes "error".
TEST_F(TextFun, TooFewTextsLeaveTheStackAndReportInVar0) {
    struct Case {
        const char* function;
        std::vector<std::string> before;
    } cases[] = {
        {"upper", {}},  {"length", {}},        {"install_path", {}},
        {"join", {}},   {"join", {"only"}},    {"find", {}},
        {"find", {"only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.before.size()) + " texts");
        free_stack(&stack_);
        qm_set_slot(&area_.slots[0][0], QM_VAR_0, "untouched");
        push_all(c.before);
        StackNode* top = stack_;
        call(c.function);
        EXPECT_EQ(stack_, top);  // the very same nodes
        EXPECT_EQ(stack_texts(stack_), c.before);
        EXPECT_STREQ(area_.slots[QM_VAR_0], "error");
        expect_other_slots_untouched();
    }
}

// Results hold at most 1023 bytes. For example, join on 1000 a's and 1000 b's keeps all the a's
// and 23 b's, and install_path keeps 1000 + 1 + 22 bytes. A 1022-byte folder leaves room only for
// the backslash, and a 1023-byte folder leaves room for nothing more.
TEST_F(TextFun, ResultsAreCutAt1023BytesAndTerminated) {
    const std::string a(1000, 'a'), b(1000, 'b');
    char* slots = &area_.slots[0][0];
    struct Case {
        const char* function;
        std::string install_dir;
        std::vector<std::string> before;
        std::string result;
    } cases[] = {
        {"join", "", {b, a}, a + b.substr(0, 23)},
        {"join", "", {b, std::string(1023, 'a')}, std::string(1023, 'a')},
        {"install_path", a, {b}, a + "\\" + b.substr(0, 22)},
        {"install_path", std::string(1022, 'd'), {"name"}, std::string(1022, 'd') + "\\"},
        {"install_path", std::string(1023, 'd'), {"name"}, std::string(1023, 'd')},
        {"upper", "", {std::string(1023, 'u')}, std::string(1023, 'U')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + ", install folder of " + std::to_string(c.install_dir.size()));
        free_stack(&stack_);
        qm_set_slot(slots, QM_INSTALL_DIR, c.install_dir.c_str());
        push_all(c.before);
        call(c.function);
        ASSERT_NE(stack_, nullptr);
        // Both inputs were consumed and exactly one result pushed.
        EXPECT_EQ(stack_->next, nullptr);
        // The last text byte must be the terminator.
        EXPECT_EQ(stack_->text[QM_SLOT_SIZE - 1], '\0');
        EXPECT_EQ(std::string(stack_->text), c.result);
        expect_other_slots_untouched();
    }
}

// Texts that fill their whole 1024 bytes with no terminator (a node pushed
// by a careless plug-in, a slot written without a bound) are read up to 1023
// bytes, never past their end.
TEST_F(TextFun, UnterminatedInputsAreReadWithABound) {
    // GPTR gives zeroed memory, so next is null. The text is then filled to its last byte with no
    // terminator.
    StackNode* node = (StackNode*)GlobalAlloc(GPTR, sizeof(StackNode));
    ASSERT_NE(node, nullptr);
    memset(node->text, 'u', sizeof node->text);
    stack_ = node;
    call("upper");
    ASSERT_NE(stack_, nullptr);
    EXPECT_EQ(std::string(stack_->text), std::string(1023, 'U'));
    free_stack(&stack_);

    // The install folder slot is filled with no terminator; the result is its first 1023 bytes,
    // with no room left for the name.
    memset(area_.slots[QM_INSTALL_DIR], 'd', QM_SLOT_SIZE);
    push_all({"name"});
    call("install_path");
    ASSERT_NE(stack_, nullptr);
    EXPECT_EQ(std::string(stack_->text), std::string(1023, 'd'));
}

// count pushes 1, 2, 3 from state held inside the DLL, so only unloading and loading again starts
// it over at 1. GetModuleHandleA confirms the last reference was really released.
TEST_F(TextFun, CounterKeepsItsStateUntilTheLibraryIsUnloaded) {
    call("count");
    call("count");
    call("count");
    EXPECT_EQ(stack_texts(stack_), (std::vector<std::string>{"1", "2", "3"}));

    free_stack(&stack_);
    ASSERT_TRUE(FreeLibrary(library_));
    library_ = nullptr;
    EXPECT_EQ(GetModuleHandleA("textfun.dll"), nullptr) << "still loaded: the counter would not start again";
    load();
    call("count");
    call("count");
    EXPECT_EQ(stack_texts(stack_), (std::vector<std::string>{"1", "2"}));
    expect_other_slots_untouched();
    // count leaves $var0 as SetUp wrote it.
    EXPECT_STREQ(area_.slots[QM_VAR_0], "slot 0");
}

// The functions must be found under their undecorated names, and the underscore-prefixed form must
// not exist.
TEST_F(TextFun, ExportsTheFunctionsUnderTheirPlainNames) {
    for (const char* name : {"upper", "join", "length", "find", "install_path", "count"})
        EXPECT_NE(GetProcAddress(library_, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(library_, "_upper"), nullptr);
}
