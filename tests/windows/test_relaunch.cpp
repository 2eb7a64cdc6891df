// The uninstaller's hand-over in-process: a copy's command line that would
// not fit its buffer is refused (never cut, which could name another folder
// after "_="), and a line that fits starts the copy. The copy is this test
// program; the arguments handed on make it run no test at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/varslots.h"
#include "fs/paths.h"
#include "startup/options.h"
#include "startup/relaunch.h"
#include "startup/startup.h"
#include "startup/texts.h"

namespace {

std::string copy_path(char letter) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + letter + "~TARKu_.exe";
}

// Waits until the copies have ended and deletes them.
void remove_copies() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string path = copy_path(letter);
        for (int i = 0; i < 100 && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
            if (DeleteFileA(path.c_str())) break;
            Sleep(100);
        }
    }
}

class Relaunch : public ::testing::Test {
protected:
    void TearDown() override {
        var_slot(VAR_INSTALL_DIR)[0] = 0;
        pending_message = nullptr;
        remove_copies();
    }
    // Sets the arguments to hand on and the install directory, then runs the
    // hand-over.
    void relaunch(const std::string& arguments, const std::string& install_dir) {
        arguments_ = arguments;
        argument_start = &arguments_[0];
        lstrcpynA(var_slot(VAR_INSTALL_DIR), install_dir.c_str(), VAR_SLOT_SIZE);
        pending_message = nullptr;
        relaunch_uninstaller();
    }
    std::string arguments_;
};

// The copy's line is a quote, the copy's path, a quote and a blank, the
// arguments, " _=" and the directory: one byte less than the buffer still
// fits with its terminator; one more is refused.
TEST_F(Relaunch, ACommandLineThatDoesNotFitIsRefusedNotCut) {
    const std::string dir = "C:\\" + std::string(1000, 'd');
    ASSERT_TRUE(is_valid_install_path(dir.c_str())) << "refused for its length alone";
    const size_t fixed = 1 + copy_path('A').size() + 2 + 3 + dir.size();
    const std::string filter = "--gtest_filter=NoSuchTest ";
    for (size_t length : {(size_t)RELAUNCH_COMMAND_SIZE - 1, (size_t)RELAUNCH_COMMAND_SIZE}) {
        SCOPED_TRACE(length);
        const std::string arguments = filter + std::string(length - fixed - filter.size(), 'x');
        relaunch(arguments, dir);
        if (length < (size_t)RELAUNCH_COMMAND_SIZE) {
            EXPECT_EQ(pending_message, nullptr) << "fits with its terminator";
        } else {
            EXPECT_STREQ(pending_message, TEXT_UNINSTALL_INIT_FAILED);
        }
        remove_copies();
    }
}

TEST_F(Relaunch, ALineThatFitsStartsTheCopy) {
    relaunch("--gtest_filter=NoSuchTest", "C:\\qm relaunch test");
    EXPECT_EQ(pending_message, nullptr);
    EXPECT_NE(GetFileAttributesA(copy_path('A').c_str()), INVALID_FILE_ATTRIBUTES) << "the copy under letter A";
}

}  // namespace
