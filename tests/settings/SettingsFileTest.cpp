// The settings file in a real configuration directory: what a damaged record still gives,
// and what a save that cannot be done tells the user, with the platform's statuses and the
// path.
#include "settings/SettingsFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "delivery/Sandbox.h"
#include "platform/app/Message.h"
#include "platform/app/launch/SignatureTable.h"
#include "platform/storage/files/ConfigFile.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "settings/SettingsRecord.h"
#include "support/CapturedOutput.h"
#include "support/IsolatedUser.h"
#include "support/TempDir.h"

namespace {

using sandbox::Sandbox;

settings::SettingsRecord Full() {
    settings::SettingsRecord record;
    record.winloc = BPoint(250, 40);
    record.player = 1;
    record.rememberText = true;
    record.rememberPopup = false;
    for (const query::Criterion& row : query::kCriteria) {
        record.texts[size_t(row.row)] = std::string("text of ") + row.name;
        record.codes[size_t(row.row)] = 3;
    }
    return record;
}

// A record one byte short loses only its last field; one a byte long, nothing.
TEST(SettingsFile, ARecordOfTheWrongSizeStillGivesEveryWholeField) {
    Sandbox box;
    std::string bytes;
    ASSERT_EQ(settings::Encode(Full()).Flatten(&bytes), B_OK);
    const std::string path = box.Config() + "/" + settings::kSettingsLeaf;
    for (const bool shorter : {true, false}) {
        SCOPED_TRACE(shorter ? "one byte short" : "one byte long");
        sandbox::WriteFile(path, shorter ? bytes.substr(0, bytes.size() - 1) : bytes + "\n");
        BMessage stored;
        ASSERT_EQ(settings::ReadRecord(&stored), settings::ReadResult::Read);
        const settings::SettingsRecord read = settings::Decode(stored);
        settings::SettingsRecord expected = Full();
        if (shorter) {
            expected.codes[query::kRowCount - 1].reset();  // "genre_popup", the last field
        }
        EXPECT_EQ(read.winloc, expected.winloc);
        EXPECT_EQ(read.player, expected.player);
        EXPECT_EQ(read.rememberText, expected.rememberText);
        EXPECT_EQ(read.rememberPopup, expected.rememberPopup);
        EXPECT_EQ(read.texts, expected.texts);
        EXPECT_EQ(read.codes, expected.codes);
    }
}

TEST(SettingsFile, ASaveThatCannotBeDoneSaysWhyOnStandardErrorAndToTheCaller) {
    Sandbox box;
    const std::string path = box.Config() + "/" + settings::kSettingsLeaf;
    std::filesystem::create_directory(path);
    std::string failure = "left from before";
    test_support::CapturedOutput capturedErr(2);
    EXPECT_EQ(settings::WriteRecord(settings::Encode(Full()), &failure), B_IS_A_DIRECTORY);
    const std::string errors = capturedErr.Release();
    EXPECT_EQ(failure,
              "Settings could not be saved: " + path + " is a directory; it was left alone");
    EXPECT_EQ(errors, "mp3veskal: " + failure + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(path));

    std::filesystem::remove(path);
    EXPECT_EQ(settings::WriteRecord(settings::Encode(Full()), &failure), B_OK);
    EXPECT_EQ(failure, "");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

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

// Every part that keeps a file in the user's directories reads them alike: the settings,
// mp3veskal.conf, roster.conf, the index store and the desktop, whatever the variables hold.
TEST(BaseDirectories, EveryReaderAnswersTheSame) {
    test_support::IsolatedUser user({"music"});
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(user.Volume("music").c_str(), &volume), B_OK);
    const std::string store = std::filesystem::path(IndexStore::PathFor(volume)).filename();
    struct Case {
        const char* label;
        std::string config;  // the value of XDG_CONFIG_HOME and the others, "" for unset
        std::string expectedHome;
    };
    const Case cases[] = {
        {"set", user.Config(), user.Home()},
        {"relative", "relative/dir", user.Home()},
        {"unset", "", user.Home()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) {
            if (test.config.empty()) {
                user.Unset(name);
            } else {
                user.Set(name, test.config);
            }
        }
        const bool given = test.config == user.Config();
        const std::string config = given ? user.Config() : test.expectedHome + "/.config";
        const std::string data = given ? user.Config() : test.expectedHome + "/.local/share";
        const std::string desktop = given ? user.Config() : test.expectedHome + "/Desktop";
        std::filesystem::create_directories(config);
        std::string settings;
        ASSERT_EQ(settings::SettingsPath(&settings), B_OK);
        EXPECT_EQ(settings, config + "/" + settings::kSettingsLeaf);
        EXPECT_EQ(config::ConfigFile::DefaultPath(), config + "/mp3veskal/mp3veskal.conf");
        EXPECT_EQ(launch::RosterConfPath(), config + "/mp3veskal/roster.conf");
        EXPECT_EQ(IndexStore::PathFor(volume), data + "/mp3veskal/" + store);
        EXPECT_EQ(TranslatePath("/boot/home/Desktop/x"), desktop + "/x");
        EXPECT_EQ(TranslatePath("/boot/home/config/settings/x"), config + "/x");
    }
}

}  // namespace
