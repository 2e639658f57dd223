// The settings record across runs of the window: what a quit writes, what the next start
// restores, and what damaged, missing or unwritable settings do.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>

#include "../platform/display/DisplayTestSupport.h"
#include "WindowFixture.h"
#include "platform/support/Errors.h"
#include "settings/SettingsRecord.h"
#include "support/CapturedOutput.h"
#include "support/LoopMount.h"

namespace {

using query::Row;
using testing_display::Named;

// One run goes Open, input, Quit. A new application may start only after Quit has joined the old
// thread, because assigning to a std::thread that is still joinable ends the program. Quit leaves
// app null, which the tests with several runs take as the sign that a new one is needed.
class SettingsTest : public WindowFixture {
protected:
    BMessage Stored() {
        const std::string bytes = ReadFile(SettingsFile());
        BMessage record;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return a record even after a failure.
        EXPECT_EQ(record.Unflatten(bytes.data(), bytes.size()), B_OK);
        return record;
    }
    void Store(const BMessage& record) {
        std::string bytes;
        ASSERT_EQ(record.Flatten(&bytes), B_OK);
        WriteFile(SettingsFile(), bytes);
    }
    // A second run of the window with the same settings, as the next start of the program.
    void Restart() {
        app = new RecordingApp;
        appThread = std::thread([this] { app->Run(); });
        // Open does not clear the flag; left true from the last run, it would make TearDown skip
        // closing this window.
        closed = false;
        Open();
    }
    void Quit() {
        window->PostMessage(FourCC("canc"));
        WaitClosed();
        // WaitClosed has joined the application's thread, so nothing runs in app any more when it
        // is deleted. The null makes TearDown's own delete harmless.
        delete app;
        app = nullptr;
    }
};

TEST_F(SettingsTest, WhatTheUserLeftComesBackAtTheNextStart) {
    Open();
    OnWindow([&](QWidget* shown) {
        QTest::keyClicks(Named<QLineEdit>(shown, "Artist"), "Beat Happening");
        QTest::keyClicks(Named<QLineEdit>(shown, "Filename"), ".mp3");
        // Qt sends activated for a user's choice but not for setCurrentIndex, so the signal is
        // emitted by hand to make the change look like one.
        auto choose = [](QComboBox* combo, int index) {
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        };
        choose(Named<QComboBox>(shown, "Title operator"), 5);  // "does not start"
        choose(Named<QComboBox>(shown, "Player"), 0);          // CL-Amp
    });
    // Locked waits until the keys and choices above are handled before it sets these two on the
    // window object.
    Locked([](VK_window* w) {
        w->RowPopup(Row::Year2)->SetActive(2, true);  // "before"
        w->MoveTo(250, 40);
    });
    Quit();
    const BMessage stored = Stored();
    EXPECT_EQ(stored.what, 0u);
    // The order counts too: position, player and the two switches, then eight texts, then eight
    // operators in the same row order, 20 fields in all.
    const std::vector<std::string> order = {
        "winloc",       "player",      "RememberText", "RememberPopup", "name_text",
        "artist_text",  "title_text",  "album_text",   "year1_text",    "year2_text",
        "comment_text", "genre_text",  "name_popup",   "artist_popup",  "title_popup",
        "album_popup",  "year1_popup", "year2_popup",  "comment_popup", "genre_popup"};
    EXPECT_EQ(stored.FieldNames(), order);
    int8 code = -1;
    EXPECT_EQ(stored.FindInt8("title_popup", &code), B_OK);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(stored.FindInt8("year2_popup", &code), B_OK);
    EXPECT_EQ(code, 2);

    // Alerts from the first start are dropped, so that the check after Restart speaks of the
    // second start alone.
    ForgetAlerts();
    Restart();
    EXPECT_TRUE(Alerts().empty());  // not a first run: no check, no alert
    EXPECT_NE(startTrace.find("Found RememberText: TRUE\nFound RememberPopup: TRUE\n"),
              std::string::npos);
    EXPECT_NE(startTrace.find("title: 5\n"), std::string::npos);
    OnWindow([&](QWidget* shown) {
        EXPECT_EQ(Named<QLineEdit>(shown, "Artist")->text(), "Beat Happening");
        EXPECT_EQ(Named<QLineEdit>(shown, "Filename")->text(), ".mp3");
        EXPECT_EQ(Named<QComboBox>(shown, "Title operator")->currentText(), "does not start");
        EXPECT_EQ(Named<QComboBox>(shown, "Player")->currentText(), "CL-Amp");
        EXPECT_EQ(shown->geometry().topLeft(), QPoint(250, 40));
    });
    Locked([](VK_window* w) { EXPECT_EQ(w->Frame().LeftTop(), BPoint(250, 40)); });
}

// The boxes decide what a start restores, not what a quit writes: "kept on disk" is found in the
// record, yet the Album field comes up empty after the restart.
TEST_F(SettingsTest, UncheckedRememberBoxesTakeEffectAtTheNextStart) {
    Open();
    OnWindow([&](QWidget* shown) {
        QTest::keyClicks(Named<QLineEdit>(shown, "Album"), "kept on disk");
        auto* popup = Named<QComboBox>(shown, "Album operator");
        popup->setCurrentIndex(0);
        emit popup->activated(0);
        Named<QCheckBox>(shown, "remember texts")->click();
        Named<QCheckBox>(shown, "remember operators")->click();
    });
    Quit();
    std::string album;
    EXPECT_EQ(Stored().FindString("album_text", &album), B_OK);
    EXPECT_EQ(album, "kept on disk");  // written whatever the boxes say

    Restart();
    EXPECT_NE(startTrace.find("Found RememberText: FALSE\nFound RememberPopup: FALSE\n"),
              std::string::npos);
    EXPECT_EQ(startTrace.find("name: "), std::string::npos);
    OnWindow([&](QWidget* shown) {
        EXPECT_TRUE(Named<QLineEdit>(shown, "Album")->text().isEmpty());
        EXPECT_EQ(Named<QComboBox>(shown, "Album operator")->currentText(), "contains");
        EXPECT_FALSE(Named<QCheckBox>(shown, "remember texts")->isChecked());
    });
}

TEST_F(SettingsTest, DamagedSettingsGiveDefaultsFieldByFieldAndASoundRecordAtQuit) {
    // Two fields are sound, name_popup 6 and genre_text, and must come through although their
    // neighbours are refused. The others are out of range or of the wrong type, such as
    // title_popup, whose 4 is stored as an int32 where the window writes an int8.
    BMessage wrong(0);
    wrong.AddPoint("winloc", BPoint(1e9f, 1e9f));
    wrong.AddInt8("player", 7);
    wrong.AddString("RememberText", "yes");
    wrong.AddInt8("artist_popup", 99);
    wrong.AddInt8("year1_popup", 5);  // past the four year operators
    wrong.AddInt32("title_popup", 4);
    wrong.AddString("genre_text", "kept");
    wrong.AddInt8("name_popup", 6);
    std::string flattened;
    ASSERT_EQ(wrong.Flatten(&flattened), B_OK);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", flattened.substr(0, flattened.size() / 2)},
        {"another format", "[settings]\nplayer=1\n"},
        {"wrong types and ranges", flattened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(SettingsFile(), c.bytes);
        // SetUp made the application for the first pass; Quit deleted it, so each later pass makes
        // its own before the window.
        if (app == nullptr) {
            app = new RecordingApp;
            appThread = std::thread([this] { app->Run(); });
        }
        closed = false;
        Open();
        EXPECT_TRUE(Alerts().empty());  // the file opened: not a first run
        Locked([&](VK_window* w) {
            EXPECT_EQ(w->Frame().LeftTop(), BPoint(100, 100));
            EXPECT_EQ(w->Player(), 2);
            EXPECT_TRUE(w->PlaylistButton()->IsEnabled());
            EXPECT_EQ(w->RememberTextBox()->Value(), B_CONTROL_ON);
            for (const query::Criterion& row : query::kCriteria) {
                // Only the last case keeps a code, 6 for Name; Artist's 99, Year1's 5 and Title's
                // int32 4 give way to the row's default.
                const int8 expected =
                    c.bytes == flattened && row.row == Row::Name ? 6 : row.defaultCode;
                EXPECT_EQ(w->RowPopup(row.row)->Menu()->FindMarkedIndex(), expected) << row.name;
            }
            if (c.bytes == flattened) {
                EXPECT_STREQ(w->RowText(Row::Genre)->Text(), "kept");
            }
        });
        Quit();
        // The damage must not outlive one run: in the last case player 7 has become 2 and the
        // far-off winloc (100, 100), and no row lacks its code or text.
        const settings::SettingsRecord written = settings::Decode(Stored());
        EXPECT_EQ(written.player, std::optional<int8>(2));
        EXPECT_EQ(written.winloc, std::optional<BPoint>(BPoint(100, 100)));
        for (const query::Criterion& row : query::kCriteria) {
            EXPECT_TRUE(written.codes[size_t(row.row)].has_value()) << row.name;
            EXPECT_TRUE(written.texts[size_t(row.row)].has_value()) << row.name;
        }
    }
}

TEST_F(SettingsTest, LongTextsSurviveWhole) {
    BMessage record(0);
    const std::string longText(100 * 1024, 'x');
    record.AddString("comment_text", longText + "end");
    Store(record);
    Open();
    OnWindow([&](QWidget* shown) {
        auto* comment = Named<QLineEdit>(shown, "Comment");
        // 102400 x's and "end" make 102403 characters. A QLineEdit takes 32767 unless told
        // otherwise, so the window has to raise that limit for the text to come through whole.
        EXPECT_EQ(comment->text().size(), qsizetype(longText.size() + 3));
        // The "!" has to land behind "end" for the last comparison, wherever the caret stood after
        // loading.
        QTest::keyClick(comment, Qt::Key_End);
        QTest::keyClicks(comment, "!");
    });
    Quit();
    std::string stored;
    EXPECT_EQ(Stored().FindString("comment_text", &stored), B_OK);
    EXPECT_EQ(stored, longText + "end!");
}

// An account without a configuration directory: it is made, for the user alone, and the
// start is a first run like any other; the quit saves the settings there.
TEST_F(SettingsTest, AMissingSettingsDirectoryIsMadeAndTheStartIsAFirstRun) {
    // The variable has to be set before Open, since the directory is made during the start.
    const std::string config = Path("fresh/config");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Open();
    struct stat info {};
    ASSERT_EQ(::stat(config.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(Alerts().size(), 1u);  // the first-run check ran and warned
    EXPECT_NE(startTrace.find("ExistAllIndex2() in\n"), std::string::npos);
    Locked([](VK_window* w) { w->RowText(Row::Artist)->SetText("first"); });
    Quit();
    const std::string bytes = ReadFile(config + "/Orvane.MP3veskal");
    BMessage record;
    ASSERT_EQ(record.Unflatten(bytes.data(), bytes.size()), B_OK);
    std::string artist;
    EXPECT_EQ(record.FindString("artist_text", &artist), B_OK);
    EXPECT_EQ(artist, "first");
}

// What stands at the settings file's path when the window quits: a link to a regular file
// is followed and that file replaced; anything else is left as it is, and the user told.
TEST_F(SettingsTest, QuitWritesThroughALinkOnlyToARegularFile) {
    const std::string elsewhere = Path("elsewhere");
    std::filesystem::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;  // false: not possible here
        bool saved;
    };
    const std::vector<Case> cases = {
        {"link to a regular file",
         [&](const std::string& target) {
             WriteFile(target, "old");
             return ::symlink(target.c_str(), SettingsFile().c_str()) == 0;
         },
         true},
        {"link to a FIFO",
         [&](const std::string& target) {
             return ::mkfifo(target.c_str(), 0600) == 0 &&
                    ::symlink(target.c_str(), SettingsFile().c_str()) == 0;
         },
         false},
        {"link to a device node",  // the device of /dev/zero, made in the sandbox
         [&](const std::string& target) {
             return ::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 &&
                    ::symlink(target.c_str(), SettingsFile().c_str()) == 0;
         },
         false},
        {"link to a directory",
         [&](const std::string& target) {
             return ::mkdir(target.c_str(), 0700) == 0 &&
                    ::symlink(target.c_str(), SettingsFile().c_str()) == 0;
         },
         false},
        {"a directory",
         [&](const std::string&) { return ::mkdir(SettingsFile().c_str(), 0700) == 0; }, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new name, target1 to target5: remove_all takes away a link but not what
        // it points to, so the earlier targets are still there.
        const std::string target = elsewhere + "/target" + std::to_string(++number);
        std::filesystem::remove_all(SettingsFile());
        if (!c.make(target)) {
            ADD_FAILURE() << "could not make it: " << std::strerror(errno);
            continue;
        }
        // In the last case nothing is made at target, so the settings path itself is compared
        // before and after.
        const bool itself = std::string(c.name) == "a directory";
        const std::string checked = itself ? SettingsFile() : target;
        struct stat before {};
        ASSERT_EQ(::lstat(checked.c_str(), &before), 0);
        if (app == nullptr) {
            app = new RecordingApp;
            appThread = std::thread([this] { app->Run(); });
        }
        closed = false;
        // The start meets the same object as the quit. Opening a FIFO for plain reading waits for
        // a writer, and there is none here, so a start that did so would hang.
        Open();
        Locked([](VK_window* w) { w->RowText(Row::Artist)->SetText("typed"); });
        // Standard error is captured only around Quit, so that the text compared below comes from
        // the save and not from the start.
        test_support::CapturedOutput capturedErr(2);
        Quit();
        const std::string errors = capturedErr.Release();
        struct stat after {};
        ASSERT_EQ(::lstat(checked.c_str(), &after), 0);
        // The inode is not compared for a saved file, since a replacement may have a new one. In
        // the other branch the same mode, inode and device number show that the object was neither
        // replaced nor changed in kind.
        if (c.saved) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_NE(ReadFile(target).find("typed"), std::string::npos);
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_NE(errors.find("mp3veskal: Settings could not be saved: " + SettingsFile()),
                      std::string::npos)
                << errors;
        }
        // The link itself is still a link, and no temporary is left anywhere.
        struct stat link {};
        ASSERT_EQ(::lstat(SettingsFile().c_str(), &link), 0);
        EXPECT_EQ(S_ISLNK(link.st_mode), !itself);
        // Both folders are searched, because a temporary could stand beside the link or beside its
        // target; a name with a leading dot counts as one.
        for (const std::string& folder : {Config(), elsewhere}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
            }
        }
    }
}

TEST_F(SettingsTest, AReadOnlySettingsDirectoryKeepsTheOldFileAndStillCloses) {
    // The mount covers whatever the directory held, so it comes before Store, and Store has to
    // come before MakeReadOnly. Where mounting is not possible the test is skipped with the
    // reason.
    test_support::LoopMount config("tmpfs", "size=1m", 0, Config());
    if (!config.Mounted()) {
        GTEST_SKIP() << config.Reason();
    }
    BMessage record(0);
    record.AddString("artist_text", "old");
    Store(record);
    const std::string before = ReadFile(SettingsFile());
    ASSERT_TRUE(config.MakeReadOnly());
    Open();
    Locked([](VK_window* w) { w->RowText(Row::Artist)->SetText("new"); });
    // Quit also waits for the widget to go and fails the test if it stays, which checks that a
    // failed save does not hold the window open.
    Quit();
    EXPECT_EQ(ReadFile(SettingsFile()), before);
}

TEST_F(SettingsTest, AFullDiskLeavesTheOldRecordWhole) {
    const test_support::LoopMount config("tmpfs", "size=64k", 0, Config());
    if (!config.Mounted()) {
        GTEST_SKIP() << config.Reason();
    }
    BMessage record(0);
    record.AddString("artist_text", "old");
    Store(record);
    const std::string before = ReadFile(SettingsFile());
    Open();
    // 204800 bytes against a disk of 65536, while the old record with its three-letter text fits
    // easily.
    const std::string huge(200 * 1024, 'y');  // more than the disk holds
    Locked([&](VK_window* w) { w->RowText(Row::Comment)->SetText(huge.c_str()); });
    test_support::CapturedOutput capturedErr(2);
    Quit();
    const std::string errors = capturedErr.Release();
    EXPECT_NE(errors.find("mp3veskal: Settings could not be saved: " + SettingsFile() +
                          ": No space left on device\n"),
              std::string::npos)
        << errors;
    // A save that emptied the old file before writing the new one would fail here.
    EXPECT_EQ(ReadFile(SettingsFile()), before);
    // No half-written file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(config.Path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsTest, QuitFromTheApplicationSavesAndCloses) {
    Open();
    Locked([](VK_window* w) { w->RowText(Row::Title)->SetText("from outside"); });
    // The application's 'quit': the window locked and quit from the application's thread.
    ASSERT_TRUE(window->Lock());
    // Called directly, without the message the other tests post, and with the lock held. No Unlock
    // follows: in the Be API Quit also destroys the window, so the pointer must not be used again.
    window->Quit();
    WaitClosed();
    std::string title;
    EXPECT_EQ(Stored().FindString("title_text", &title), B_OK);
    EXPECT_EQ(title, "from outside");
}

}  // namespace
