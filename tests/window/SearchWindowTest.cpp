// The search window as a user meets it: first start, typing and Enter, the player choice,
// Clear, the application's busy signals, the keyboard walk, About, and closing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "../platform/display/DisplayTestSupport.h"
#include "WindowFixture.h"
#include "platform/app/Messenger.h"
#include "platform/support/Errors.h"
#include "support/WaitFor.h"

namespace {

using testing_display::Named;

// Drives the search window through its Qt widgets and checks both sides of it: what the widgets
// show, and what the window's model holds or the application receives. OnWindow hands a test the
// shown widget for input and reading, Locked hands it the VK_window behind it. Input and posted
// messages take effect on the window's side later, so the tests wait for the application's
// messages, poll, or pass a sync point before they check. Configuration files are written before
// Open, and alerts get their answers before the click that raises them.
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

// Looks the button up by its Qt object name, which has to equal the label; a name that is not
// there gives null.
QPushButton* Button(QWidget* shown, const char* label) {
    return shown->findChild<QPushButton*>(label);
}

class SearchWindowTest : public WindowFixture {};

TEST_F(SearchWindowTest, FirstStartShowsTheDefaultForm) {
    Open();
    // No settings file: the index check ran on the empty volume and warned once.
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(Alerts()[0].type, 3);
    EXPECT_NE(startTrace.find("ExistAllIndex2() in\n"), std::string::npos);
    // Searched as one string, so the lines have to follow each other in this order with nothing
    // between them.
    EXPECT_NE(startTrace.find("Did not find RememberText: TRUE\n"
                              "Did not find RememberPopup: TRUE\n"
                              "name: 2\nartist: 2\ntitle: 2\nalbum: 2\n"
                              "year1: 3\nyear2: 2\ncomment: 2\ngenre: 2\n"),
              std::string::npos)
        << startTrace;

    OnWindow([&](QWidget* shown) {
        EXPECT_EQ(shown->windowTitle(), "MP3 Veskal");
        EXPECT_FALSE(shown->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(shown->geometry().topLeft(), QPoint(100, 100));
        EXPECT_TRUE(Named<QCheckBox>(shown, "remember texts")->isChecked());
        EXPECT_TRUE(Named<QCheckBox>(shown, "remember operators")->isChecked());
        EXPECT_EQ(Named<QComboBox>(shown, "Player")->currentText(), "SoundPlay");
        EXPECT_TRUE(Button(shown, "Playlist")->isEnabled());
        EXPECT_TRUE(Button(shown, "Play")->isDefault());
        // For a top-level widget focusWidget() names the child that has the focus or would get it
        // on activation, so this holds even while the window is not active.
        EXPECT_EQ(shown->focusWidget(), Named<QLineEdit>(shown, "Artist"));

        // Rows top to bottom, each label beside its field and popup.
        const char* rows[] = {"Filename", "Artist", "Title", "Album", "Comment", "Genre"};
        // Below every possible position, so the first row passes the "further down" check too.
        int previous = -1;
        for (const char* row : rows) {
            auto* field = Named<QLineEdit>(shown, row);
            auto* popup = Named<QComboBox>(shown, QString(row) + " operator");
            ASSERT_NE(field, nullptr) << row;
            ASSERT_NE(popup, nullptr) << row;
            EXPECT_TRUE(field->text().isEmpty());
            EXPECT_EQ(popup->currentText(), "contains") << row;
            // Centres in the window's coordinates: a field and its popup may differ in height and
            // still be on one line, and the growing value proves the order of the rows.
            const int y = field->mapTo(shown, field->rect().center()).y();
            EXPECT_GT(y, previous) << row;
            EXPECT_EQ(y, popup->mapTo(shown, popup->rect().center()).y()) << row;
            EXPECT_GE(field->width(), 170);
            previous = y;
        }
        QList<QComboBox*> years;
        // Both year popups carry the same accessible name, so a lookup by name could not tell them
        // apart. They are collected and sorted by height, which makes years[0] the upper one
        // whatever order findChildren gives.
        for (QComboBox* combo : shown->findChildren<QComboBox*>()) {
            if (combo->accessibleName() == "Year operator") {
                years.push_back(combo);
            }
        }
        ASSERT_EQ(years.size(), 2);
        std::sort(years.begin(), years.end(), [&](QComboBox* a, QComboBox* b) {
            return a->mapTo(shown, QPoint()).y() < b->mapTo(shown, QPoint()).y();
        });
        EXPECT_EQ(years[0]->currentText(), "after");
        EXPECT_EQ(years[1]->currentText(), "before");
        // The eight operator menus start at one horizontal position.
        const int left = Named<QComboBox>(shown, "Artist operator")->mapTo(shown, QPoint()).x();
        for (QComboBox* combo : shown->findChildren<QComboBox*>()) {
            // The ending picks the six text rows' popups and the two year popups and leaves out
            // "Player", which has its own place.
            if (combo->accessibleName().endsWith(" operator")) {
                EXPECT_EQ(combo->mapTo(shown, QPoint()).x(), left);
            }
        }
        // The buttons About, Query, Playlist, Play from left to right.
        int x = -1;
        for (const char* label : {"About", "Query", "Playlist", "Play"}) {
            const int at = Button(shown, label)->mapTo(shown, QPoint()).x();
            EXPECT_GT(at, x) << label;
            x = at;
        }
    });
}

TEST_F(SearchWindowTest, TypingAnArtistAndEnterPostsPlayWithPredicateAndPlayer) {
    Open();
    OnWindow([&](QWidget* shown) {
        auto* artist = Named<QLineEdit>(shown, "Artist");
        // Typed key by key as a user would; "beat" comes out as [bB][eE][aA][tT] between two stars
        // because the row's operator is still "contains".
        QTest::keyClicks(artist, "beat");
        QTest::keyClick(artist, Qt::Key_Return);
    });
    std::vector<BMessage> received = app->WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    const BMessage& command = received[0];
    EXPECT_EQ(command.what, FourCC("play"));
    std::string predicate;
    std::string signature;
    ASSERT_EQ(command.FindString("predicate", &predicate), B_OK);
    EXPECT_EQ(predicate, "(Audio:Artist='*[bB][eE][aA][tT]*')");
    ASSERT_EQ(command.FindString("playerAppSig", &signature), B_OK);
    EXPECT_EQ(signature, kSoundPlay);
    type_code type = 0;
    int32 count = 0;
    // FindString gives the first value only; the counts show that neither field was added to the
    // message twice.
    ASSERT_EQ(command.GetInfo("predicate", &type, &count), B_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(command.GetInfo("playerAppSig", &type, &count), B_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(SearchWindowTest, AnEmptyFormQueriesWithTheEmptyPredicate) {
    Open();
    OnWindow([&](QWidget* shown) { QTest::mouseClick(Button(shown, "Query"), Qt::LeftButton); });
    std::vector<BMessage> received = app->WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].what, FourCC("quer"));
    // Differs from the expected text, so a FindString that reported success without writing
    // anything would show.
    std::string predicate = "unset";
    ASSERT_EQ(received[0].FindString("predicate", &predicate), B_OK);
    EXPECT_EQ(predicate, "");
}

// Two things set the buttons here. The chosen player alone decides whether Playlist is on, while
// 'strt' turns Play and Playlist off and 'stop' turns Play on again and gives Playlist back as the
// player has it. Query stays on during a command.
TEST_F(SearchWindowTest, PlayersAndBusySignalsSetTheButtons) {
    Open();
    auto choose = [&](const char* player) {
        OnWindow([&](QWidget* shown) {
            auto* combo = Named<QComboBox>(shown, "Player");
            const int index = combo->findText(player);
            combo->setCurrentIndex(index);
            // setCurrentIndex does not emit activated, which Qt keeps for the user's own choices,
            // so it is emitted here to run what a real choice runs.
            emit combo->activated(index);
        });
    };
    auto enabled = [&](const char* label) {
        bool on = false;
        // The window handles what came before this sync point first.
        Locked([](VK_window*) {});
        // The second sync point, on the display's side: what the window changed has to reach the
        // widgets before the button is read. The order of the two matters, since the window's work
        // comes first.
        testing_display::OnDisplay([] {});
        OnWindow([&](QWidget* shown) { on = Button(shown, label)->isEnabled(); });
        return on;
    };
    choose("MediaPlayer");
    EXPECT_FALSE(enabled("Playlist"));
    choose("SoundPlay");
    EXPECT_TRUE(enabled("Playlist"));

    window->PostMessage(FourCC("strt"));
    EXPECT_FALSE(enabled("Play"));
    EXPECT_FALSE(enabled("Playlist"));
    EXPECT_TRUE(enabled("Query"));
    // A choice made during a command sets Playlist from the player at once, but Play stays off
    // until 'stop'.
    choose("CL-Amp");
    EXPECT_TRUE(enabled("Playlist"));
    EXPECT_FALSE(enabled("Play"));
    choose("SoundRecorder");
    // The end of the command leaves Playlist as the chosen player has it: a player without
    // playlists has none to write.
    window->PostMessage(FourCC("stop"));
    EXPECT_TRUE(enabled("Play"));
    EXPECT_FALSE(enabled("Playlist"));
    // Index 3 is SoundRecorder; the check on the window shows that the choice arrived there and
    // did not just change the popup.
    Locked([](VK_window* w) { EXPECT_EQ(w->Player(), 3); });
    choose("CL-Amp");
    // Posted back to back: only the state after both counts, and CL-Amp has playlists, so Playlist
    // is on again.
    window->PostMessage(FourCC("strt"));
    window->PostMessage(FourCC("stop"));
    EXPECT_TRUE(enabled("Playlist"));
}

// The status line under the buttons shows what the last command's 'stop' says, below the
// form and buttons, and a 'stop' without a status leaves it as it was.
TEST_F(SearchWindowTest, TheStatusLineShowsWhatTheLastCommandDid) {
    Open();
    // Needs the same two sync points as the button check above, the window's first and then the
    // display's, or it could read the text from before the last 'stop'.
    auto shownStatus = [&] {
        QString text;
        Locked([](VK_window*) {});
        testing_display::OnDisplay([] {});
        OnWindow([&](QWidget* shown) { text = Named<QLabel>(shown, "Status")->text(); });
        return text;
    };
    EXPECT_EQ(shownStatus(), "");
    BMessage stop(FourCC("stop"));
    stop.AddString("status", "9 files found — sent to Audacious");
    window->PostMessage(stop);
    EXPECT_EQ(shownStatus(), "9 files found — sent to Audacious");
    window->PostMessage(FourCC("stop"));
    EXPECT_EQ(shownStatus(), "9 files found — sent to Audacious");
    OnWindow([&](QWidget* shown) {
        const QWidget* status = Named<QLabel>(shown, "Status");
        EXPECT_GT(status->mapTo(shown, QPoint()).y(),
                  Button(shown, "Play")->mapTo(shown, QPoint()).y());
    });
}

TEST_F(SearchWindowTest, ClearEmptiesTheFieldsAndResetsTheOperators) {
    Open();
    OnWindow([&](QWidget* shown) {
        QTest::keyClicks(Named<QLineEdit>(shown, "Title"), "Song");
        QTest::keyClicks(Named<QLineEdit>(shown, "Genre"), "rock");
        auto* popup = Named<QComboBox>(shown, "Genre operator");
        // Any entry but the default would do: Genre starts on "contains", so only a real reset
        // brings that back.
        popup->setCurrentIndex(5);
        emit popup->activated(5);
        // Turned off from its initial on, so that the value checked below tells "left alone" from
        // "reset to the default".
        Named<QCheckBox>(shown, "remember texts")->click();
        QTest::mouseClick(Button(shown, "Clear"), Qt::LeftButton);
    });
    // The model is checked for every row of the criteria table, the widgets below only for the two
    // rows that were changed, so a reset that reached just one side fails.
    Locked([](VK_window* w) {
        for (const query::Criterion& row : query::kCriteria) {
            EXPECT_STREQ(w->RowText(row.row)->Text(), "") << row.name;
            // The default comes from the table because it differs by row: the text rows start on
            // "contains", the year rows on "after" and "before".
            EXPECT_EQ(w->RowPopup(row.row)->Menu()->FindMarkedIndex(), row.defaultCode) << row.name;
        }
        // Clear leaves the remember boxes as they are.
        EXPECT_EQ(w->RememberTextBox()->Value(), B_CONTROL_OFF);
    });
    OnWindow([&](QWidget* shown) {
        EXPECT_TRUE(Named<QLineEdit>(shown, "Title")->text().isEmpty());
        EXPECT_EQ(Named<QComboBox>(shown, "Genre operator")->currentText(), "contains");
    });
}

TEST_F(SearchWindowTest, TheKeyboardAloneReachesEveryControlInReadingOrder) {
    Open();
    std::vector<QString> walk;
    OnWindow([&](QWidget* shown) {
        // The window opens with the focus on Artist, so the walk is put on the first row to start.
        Named<QLineEdit>(shown, "Filename")->setFocus();
        // 24 controls and one step more: the 25th entry has to be "Filename" again, which proves
        // that the walk wraps round and skips nothing.
        for (int i = 0; i < 25; ++i) {
            QWidget* focus = shown->focusWidget();
            // A control without an accessible name is noted by its text. The property is read by
            // name, so buttons and boxes need no cast.
            walk.push_back(focus->accessibleName().isEmpty() ? focus->property("text").toString()
                                                             : focus->accessibleName());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
    });
    const std::vector<QString> expected = {"Filename",       "Filename operator",
                                           "Artist",         "Artist operator",
                                           "Title",          "Title operator",
                                           "Album",          "Album operator",
                                           "Comment",        "Comment operator",
                                           "Genre",          "Genre operator",
                                           "Year",           "Year operator",
                                           "Year",           "Year operator",
                                           "Clear",          "Player",
                                           "remember texts", "remember operators",
                                           "About",          "Query",
                                           "Playlist",       "Play",
                                           "Filename"};
    EXPECT_EQ(walk, expected);

    // A focused popup opens with Space; the arrows and Enter choose.
    OnWindow([&](QWidget* shown) {
        auto* popup = Named<QComboBox>(shown, "Title operator");
        popup->setFocus();
        QTest::keyClick(popup, Qt::Key_Space);
        // The open list takes the keys itself, so the arrows and Enter go to the view and not to
        // the popup.
        QAbstractItemView* list = popup->view();
        // A failed ASSERT leaves only this lambda; the test goes on with the check of the model
        // below.
        ASSERT_TRUE(list->isVisible());
        // Three steps down from the default "contains" reach "does not start".
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_EQ(popup->currentText(), "does not start");
    });
    // The widget's text alone would not show that the choice was passed on, so the window's own
    // menu is asked for its mark as well.
    Locked([](VK_window* w) {
        EXPECT_STREQ(w->RowPopup(query::Row::Title)->Menu()->FindMarked()->Label(),
                     "does not start");
    });
}

TEST_F(SearchWindowTest, CtrlQClosesTheWindowThroughQuit) {
    Open();
    OnWindow([&](QWidget* shown) {
        QTest::keyClick(Named<QLineEdit>(shown, "Artist"), Qt::Key_Q, Qt::ControlModifier);
    });
    WaitClosed();
    std::vector<BMessage> received = app->WaitFor(1);
    ASSERT_FALSE(received.empty());
    // The quit request has to be the last message the application got, whatever came before it.
    EXPECT_EQ(received.back().what, B_QUIT_REQUESTED);
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

TEST_F(SearchWindowTest, ClosingWhileASearchRunsSavesAndLeavesNothingToPostTo) {
    Open();
    // Made while the window still exists. After the close the window pointer must not be used, but
    // a messenger can still be asked to send and reports the failure.
    BMessenger messenger(window);
    // Puts the window in its busy state, which must not keep it from closing or from saving.
    window->PostMessage(FourCC("strt"));
    CloseAsUser();
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    // The application's 'stop' after its work finds the window gone, harmlessly.
    EXPECT_NE(messenger.SendMessage(FourCC("stop")), B_OK);
}

TEST_F(SearchWindowTest, AboutHomepageOpensTheHomepageInTheBrowser) {
    const std::string recorder = Path("browser.sh");
    // Stands in for the browser and writes each argument on a line of its own, so the output also
    // shows that the address came as one single argument.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + Path("browser.out") + "\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(Config() + "/mp3veskal");
    WriteFile(Config() + "/mp3veskal/roster.conf",
              "application/x-vnd.Be-NPOS = exec:" + recorder + " %u\n");
    WriteFile(Config() + "/mp3veskal/mp3veskal.conf", "homepage = https://example.org/veskal\n");
    Open();
    // Drops the index warning of the first start, so that the count of one below is the About
    // alert alone.
    ForgetAlerts();
    AnswerAlerts(0);  // "Homepage"
    OnWindow([&](QWidget* shown) { QTest::mouseClick(Button(shown, "About"), Qt::LeftButton); });
    // The shell creates the output file before printf writes to it, so the wait is for content and
    // not for the file's existence.
    test_support::WaitUntil([&] { return !ReadFile(Path("browser.out")).empty(); },
                            std::chrono::seconds(20), std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(Path("browser.out")), "https://example.org/veskal\n");
    ASSERT_EQ(Alerts().size(), 1u);
    const ShownAlert about = Alerts()[0];
    EXPECT_EQ(about.title, "MP3 Veskal");
    // rfind from position 0 can match only at the start, so this tests how the text begins.
    EXPECT_EQ(about.text.rfind("MP3 Veskal!\n", 0), 0u);
    EXPECT_EQ(about.buttons, (std::vector<std::string>{"Homepage", "Godspeed"}));
    EXPECT_EQ(about.type, 1);

    // "Godspeed" does nothing more.
    std::filesystem::remove(Path("browser.out"));
    AnswerAlerts(1);  // "Godspeed"
    OnWindow([&](QWidget* shown) { QTest::mouseClick(Button(shown, "About"), Qt::LeftButton); });
    Locked([](VK_window*) {});
    // Nothing signals that a program was not started, so a wrongly started one gets a moment to
    // write its file. The lock before it lets the window handle the click first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(Path("browser.out")));
}

// With no application for https links, the manual opens with the application for HTML files;
// with neither, the status line says so and the bell rings.
TEST_F(SearchWindowTest, AboutHomepageOpensTheManualWithTheHtmlApplicationElseSaysWhy) {
    // A folder that is not there hides the system's applications and file types, so only what is
    // written below in the user's data folder counts.
    user_->Set("XDG_DATA_DIRS", Path("no-data-dirs"));
    std::filesystem::create_directories(user_->Data() + "/mime");
    WriteFile(user_->Data() + "/mime/globs2", "50:text/html:*.html\n");
    const std::string recorder = Path("viewer.sh");
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + Path("viewer.out") + "\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(user_->Data() + "/applications");
    const std::string viewer = user_->Data() + "/applications/viewer.desktop";
    // The entry claims text/html and not the https scheme, so only the second choice can find it.
    // %f asks for a local path, where %u would pass a URL.
    WriteFile(viewer, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + recorder +
                          " %f\nMimeType=text/html;\n");
    // The space in the name tests the way from URL to path: "the%20manual.html" has to arrive
    // decoded, and as one argument, since a split at the space would print two lines.
    const std::string manual = Path("home/the manual.html");
    WriteFile(manual, "<html></html>\n");
    std::filesystem::create_directories(Config() + "/mp3veskal");
    WriteFile(Config() + "/mp3veskal/mp3veskal.conf",
              "homepage = file://" + Path("home/the%20manual.html") + "\n");
    Open();
    ForgetAlerts();
    AnswerAlerts(0);  // "Homepage"
    OnWindow([&](QWidget* shown) { QTest::mouseClick(Button(shown, "About"), Qt::LeftButton); });
    test_support::WaitUntil([&] { return !ReadFile(Path("viewer.out")).empty(); },
                            std::chrono::seconds(20), std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(Path("viewer.out")), manual + "\n");
    EXPECT_EQ(Beeps(), 0);

    // Without its desktop entry the viewer is no longer known, which leaves neither application.
    // The answer "Homepage" set above serves this second About as well.
    std::filesystem::remove(viewer);
    OnWindow([&](QWidget* shown) { QTest::mouseClick(Button(shown, "About"), Qt::LeftButton); });
    QString status;
    test_support::WaitUntil(
        [&] {
            // Reads the label on each try, because the message appears only after the alert is
            // answered and the opening has failed.
            OnWindow([&](QWidget* shown) { status = Named<QLabel>(shown, "Status")->text(); });
            return !status.isEmpty();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10));
    EXPECT_EQ(status.toStdString(),
              "The manual could not be opened: no application is set to open https links "
              "(x-scheme-handler/https) or HTML files (text/html)");
    // The count covers the whole test: none for the manual that opened, one for the failure.
    EXPECT_EQ(Beeps(), 1);
}

}  // namespace
