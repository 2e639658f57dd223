// The settings file's failures have the platform's statuses and say why, with the path.
#include "settings/SettingsFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/app/Message.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "support/TempDir.h"

namespace {

// In a sticky directory (as /tmp) no one but its owner may replace a file: EPERM, which is
// no matter of permission bits, and has the status the whole program gives EPERM.
TEST(SettingsFile, AFileOthersOwnInAStickyDirectoryIsNotAllowedToBeReplaced) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    test_support::TempDir dir("veskal-settings");
    ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
    const std::string path = dir / "Orvane.MP3veskal.Query";
    std::ofstream(path) << "the old record";
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(125);
        }
        BMessage record(0x73657474);  // 'sett'
        record.AddString("artist", "x");
        _exit(settings::WriteRecordAt(path, record) == B_NOT_ALLOWED ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 125) << "cannot become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the status of EPERM is " << StatusText(B_NOT_ALLOWED);
    std::ifstream old(path);
    std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the old record");
}

}  // namespace
