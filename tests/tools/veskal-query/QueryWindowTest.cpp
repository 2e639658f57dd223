// The results window on Qt's offscreen platform: its rows, sorting, title, the state it
// keeps in the query file, opening and playing files, and rows that follow the index.
#include "veskal-query/QueryWindow.h"

#include <unistd.h>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTableView>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"
#include "support/ChildProcess.h"
#include "support/Environment.h"
#include "support/WaitFor.h"
#include "veskal-query/QueryFile.h"

namespace {

using fixtures::TaggedMp3;
using fixtures::WriteFile;
using veskal_query::QueryWindow;

// GoogleTest builds a new fixture for each test, so the songs, the index, the query file and the
// settings that one test changes do not reach the next. A test that writes more songs has to run
// the indexer again itself.
class QueryWindowTest : public ::testing::Test {
protected:
    // The songs must be on the volume before the indexer runs, and the index must be filled before
    // a test opens its window. They are written in the order b, a, c, so a list that reads a, b, c
    // has been sorted by name.
    void SetUp() override {
        Song("b.mp3", "Beatles", "Help", "1965", "Rock");
        Song("a.mp3", "Abba", "Waterloo", "1974", "Pop");
        Song("c.mp3", "Cher", "Believe", "998", "Pop");
        const fixtures::RunResult run =
            fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // volume that was not indexed.
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        query_ = user_.Root() + "/home/Saved.Query";
        // The file's content stays empty: the query is stored in an attribute of the file, and the
        // node can be opened once the file exists.
        WriteFile(query_, "");
        BNode node(query_.c_str());
        const std::string predicate = "(Audio:Genre='*')";
        // The length counts the terminating zero, so the attribute holds a complete C string.
        node.WriteAttr("_trk/qrystr", B_STRING_TYPE, 0, predicate.c_str(), predicate.size() + 1);
    }
    // With no argument this gives the volume's root without a trailing slash. Tests compare the
    // result with whole paths from the window, so an extra slash would make them fail.
    std::string Music(const std::string& relative = "") const {
        return user_.Volume("music") + (relative.empty() ? "" : "/" + relative);
    }
    // Writes a tagged file but does not index it. Using a name again replaces the file, which is
    // how a test retags a song. The album is derived from the title: "Help" gives "Help album".
    void Song(const std::string& name, const std::string& artist, const std::string& title,
              const std::string& year, const std::string& genre) {
        WriteFile(Music(name), TaggedMp3({{"TPE1", artist},
                                          {"TIT2", title},
                                          {"TALB", title + " album"},
                                          {"TDRC", year},
                                          {"TCON", genre}}));
    }
    // Reads the model, not the cells on screen, in the model's row order. Sorting the table
    // reorders these rows too, so tests use this to check the sort. The column is a logical
    // number, which stays the same when header sections are moved.
    static std::vector<std::string> Column(const QueryWindow& window, int column) {
        std::vector<std::string> values;
        for (int row = 0; row < window.Model()->rowCount(); ++row) {
            values.push_back(window.Model()->index(row, column).data().toString().toStdString());
        }
        return values;
    }

    fixtures::IsolatedUser user_;
    std::string query_;
};

TEST_F(QueryWindowTest, ShowsEveryMatchWithItsValuesAndThePredicateAsTitle) {
    QueryWindow window(query_);
    // The title is a readable form of the predicate: (Audio:Genre='*') becomes "Genre is *", while
    // Detail keeps the raw text.
    EXPECT_EQ(window.windowTitle().toStdString(), "Genre is *");
    EXPECT_EQ(window.Detail().toStdString(), "(Audio:Genre='*')");
    EXPECT_THAT(Column(window, QueryWindow::kName),
                ::testing::ElementsAre("a.mp3", "b.mp3", "c.mp3"));
    // Folders are shown below their volume, or the home; the whole path is the tooltip.
    EXPECT_THAT(Column(window, QueryWindow::kFolder),
                ::testing::ElementsAre("music", "music", "music"));
    EXPECT_EQ(window.Model()->index(0, QueryWindow::kFolder).data(Qt::ToolTipRole).toString(),
              QString::fromStdString(Music()));
    // The home folder at the front becomes "~", and the two UTF-8 bytes of the accented letter
    // must come through unchanged.
    EXPECT_EQ(window.Model()->ShownFolder(user_.Root() + "/home/Music/Bj\xc3\xb6rk").toStdString(),
              "~/Music/Bj\xc3\xb6rk");
    EXPECT_EQ(window.Model()->ShownFolder(Music("Live/1990")).toStdString(), "music/Live/1990");
    // "/homeless" begins with the same letters as "/home" but is not below it. Shortening must
    // therefore stop at a path separator; a plain prefix match would give "~less".
    EXPECT_EQ(window.Model()->ShownFolder(user_.Root() + "/homeless").toStdString(),
              user_.Root() + "/homeless");
    EXPECT_THAT(Column(window, QueryWindow::kArtist),
                ::testing::ElementsAre("Abba", "Beatles", "Cher"));
    EXPECT_THAT(Column(window, QueryWindow::kTitle),
                ::testing::ElementsAre("Waterloo", "Help", "Believe"));
    EXPECT_THAT(Column(window, QueryWindow::kAlbum),
                ::testing::ElementsAre("Waterloo album", "Help album", "Believe album"));
    EXPECT_THAT(Column(window, QueryWindow::kGenre), ::testing::ElementsAre("Pop", "Rock", "Pop"));
    EXPECT_EQ(window.Message().toStdString(), "3 files");

    // Years sort as numbers, not as texts: 998 before 1965.
    window.Table()->sortByColumn(QueryWindow::kYear, Qt::AscendingOrder);
    // Compared as text the order would be 1965, 1974, 998, because "9" comes after "1".
    EXPECT_THAT(Column(window, QueryWindow::kYear), ::testing::ElementsAre("998", "1965", "1974"));
    EXPECT_EQ(window.PathAt(0), Music("c.mp3"));
    window.Table()->sortByColumn(QueryWindow::kArtist, Qt::DescendingOrder);
    EXPECT_EQ(window.PathAt(0), Music("c.mp3"));
    EXPECT_EQ(window.PathAt(2), Music("a.mp3"));
}

TEST_F(QueryWindowTest, ShowsTheValuesOfAttributesTheVolumeDoesNotIndex) {
    // Without a title index the matches do not carry the titles: the store still has them.
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    // The index is dropped after SetUp has stored the songs and before the window runs its query,
    // so the titles have to come from somewhere other than the match itself.
    ASSERT_EQ(fs_remove_index(volume.Device(), "Audio:Title"), B_OK);
    QueryWindow window(query_);
    EXPECT_THAT(Column(window, QueryWindow::kTitle),
                ::testing::ElementsAre("Waterloo", "Help", "Believe"));
    // Artist and year keep their indexes. These checks show that fetching the missing title does
    // not disturb the values beside it.
    EXPECT_THAT(Column(window, QueryWindow::kArtist),
                ::testing::ElementsAre("Abba", "Beatles", "Cher"));
    EXPECT_THAT(Column(window, QueryWindow::kYear), ::testing::ElementsAre("1974", "1965", "998"));
}

TEST_F(QueryWindowTest, KeepsItsGeometryAndColumnsInTheQueryFile) {
    {
        // The inner scope closes and destroys the first window before the file is read back, so
        // what follows can depend on nothing but the stored state.
        QueryWindow window(query_);
        window.show();
        window.resize(640, 321);
        window.Table()->horizontalHeader()->resizeSection(QueryWindow::kArtist, 211);
        // moveSection takes visual positions, while resizeSection above takes a logical column.
        // Passing kGenre here works because no section has been moved yet, so both numbers are
        // still the same.
        window.Table()->horizontalHeader()->moveSection(QueryWindow::kGenre, 0);
        window.Table()->sortByColumn(QueryWindow::kYear, Qt::DescendingOrder);
        window.close();
    }
    veskal_query::ViewState state;
    ASSERT_EQ(veskal_query::ReadViewState(query_, &state), B_OK);
    EXPECT_FALSE(state.geometry.empty());

    QueryWindow again(query_);
    EXPECT_EQ(again.size(), QSize(640, 321));
    const QHeaderView* header = again.Table()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(QueryWindow::kArtist), 211);
    EXPECT_EQ(header->visualIndex(QueryWindow::kGenre), 0);
    EXPECT_EQ(header->sortIndicatorSection(), QueryWindow::kYear);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Row 0 is the song from 1974, the latest year. This shows that the restored descending sort
    // was applied to the rows and not just to the arrow in the header.
    EXPECT_EQ(again.PathAt(0), Music("a.mp3"));
}

TEST_F(QueryWindowTest, FindsArtistsWhateverTheirCaseAndAccentsUnlessSetToExact) {
    Song("d.mp3", "Bj\xC3\xB6rk", "J\xC3\xB3ga", "1997", "Electronic");
    Song("e.mp3", "BJ\xC3\x96RK", "Hunter", "1997", "Electronic");
    const fixtures::RunResult run =
        fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The bracket pattern covers both cases of plain letters, but its [oO] matches neither
    // accented spelling. The two rows below can appear only if the window also ignores accents.
    const std::string predicate = "(Audio:Artist='[bB][jJ][oO][rR][kK]')";
    BNode node(query_.c_str());
    // Replaces the predicate that SetUp stored in the same attribute.
    node.WriteAttr("_trk/qrystr", B_STRING_TYPE, 0, predicate.c_str(), predicate.size() + 1);
    {
        QueryWindow window(query_);
        EXPECT_THAT(Column(window, QueryWindow::kArtist),
                    ::testing::ElementsAre("Bj\xC3\xB6rk", "BJ\xC3\x96RK"));
    }
    const std::string conf = user_.Root() + "/home/.config/mp3veskal/mp3veskal.conf";
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    // The setting is written after the first window is gone and before the next is built, so the
    // second window opens with it in place.
    WriteFile(conf, "matching = exact\n");
    QueryWindow window(query_);
    // Taken literally, the pattern asks for a plain "o" in third place. Both artists have an
    // accented letter there, so nothing matches.
    EXPECT_EQ(window.Model()->rowCount(), 0);
}

TEST_F(QueryWindowTest, ShowsWhyAFileIsNotAQuery) {
    const std::string plain = user_.Root() + "/home/plain.txt";
    WriteFile(plain, "hello");
    QueryWindow window(plain);
    EXPECT_EQ(window.Model()->rowCount(), 0);
    EXPECT_THAT(window.Message().toStdString(), ::testing::HasSubstr("not a query file"));
    // Closing comes before the check because a query window has its view state stored by then.
    // Here the read must still fail afterwards, which shows that nothing was written to the plain
    // file.
    window.close();
    veskal_query::ViewState state;
    EXPECT_NE(veskal_query::ReadViewState(plain, &state), B_OK)
        << "a file that is no query is left alone";
}

TEST_F(QueryWindowTest, OpensAFileWithItsDefaultApplication) {
    // The user's default for audio/mpeg copies the file it is given into a folder.
    const std::string opened = user_.Root() + "/opened";
    std::filesystem::create_directories(opened);
    std::filesystem::create_directories(user_.Root() + "/home/.local/share/applications");
    // %f stands for one file, so the launched cp leaves a copy with the same name in the opened
    // folder, and that copy is the proof of the launch. The temporary stream is closed at the end
    // of the statement, so the entry is complete on disk before the window needs it.
    std::ofstream(user_.Root() + "/home/.local/share/applications/copier.desktop")
        << "[Desktop Entry]\nType=Application\nName=Copier\nExec=/bin/cp %f " << opened
        << "\nMimeType=audio/mpeg;\n";
    std::ofstream(user_.Root() + "/home/.config/mimeapps.list")
        << "[Default Applications]\naudio/mpeg=copier.desktop\n";

    QueryWindow window(query_);
    window.Table()->sortByColumn(QueryWindow::kName, Qt::AscendingOrder);
    // The application runs as a separate process and may finish after the call that started it.
    // This looks up to 200 times, 25 ms apart, so it gives up after about five seconds.
    const auto copiedSoon = [&](const std::string& name) {
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(opened + "/" + name)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };

    // A double-click.
    emit window.Table()->doubleClicked(window.Model()->index(2, QueryWindow::kArtist));
    EXPECT_TRUE(copiedSoon("c.mp3")) << window.Message().toStdString();

    // A file whose type has no application: the window says so.
    std::filesystem::remove(user_.Root() + "/home/.local/share/applications/copier.desktop");
    std::ofstream(user_.Root() + "/home/.config/mimeapps.list") << "[Default Applications]\n";
    const std::string data = user_.Root() + "/home/.local/share";
    // With the system's data folders replaced by the user's own, an audio player installed on the
    // test machine cannot be found and opened instead.
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    // The failure is reported twice: as the returned status for the caller and as a message naming
    // the file for the user.
    EXPECT_NE(window.OpenRow(0), B_OK);
    EXPECT_THAT(window.Message().toStdString(),
                ::testing::HasSubstr("Cannot open " + Music("a.mp3")));
}

// At first open the columns share the window: a very long folder is cut, the others stay
// whole; Track and Comment wait in the header's menu.
TEST_F(QueryWindowTest, ColumnsFitTheWindowAtFirstOpen) {
    // Two nested names of 180 characters make a shown folder of 367 characters: "music/", 180, a
    // slash and 180 again. Splitting it keeps each name below the usual limit of 255 bytes.
    const std::string deep(180, 'f');
    std::filesystem::create_directories(Music(deep + "/" + deep));
    Song(deep + "/" + deep + "/d.mp3", "Dylan", "Hurricane", "1975", "Folk");
    ASSERT_EQ(fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()}).exitStatus, 0);
    QueryWindow window(query_);
    QHeaderView* header = window.Table()->horizontalHeader();
    EXPECT_TRUE(header->isSectionHidden(QueryWindow::kTrack));
    EXPECT_TRUE(header->isSectionHidden(QueryWindow::kComment));
    // Hiding a section leaves the column in the model, so its heading can still be asked for.
    EXPECT_EQ(window.Model()->headerData(QueryWindow::kComment, Qt::Horizontal, Qt::DisplayRole),
              "Comment");
    int total = 0;
    // Adds up the visible sections, leaving out whichever one stands last in visual order. The
    // loop runs over logical columns, so the last visual position has to be translated with
    // logicalIndex before the comparison.
    for (int column = 0; column < header->count(); ++column) {
        if (!header->isSectionHidden(column) &&
            column != header->logicalIndex(header->count() - 1)) {
            total += header->sectionSize(column);
        }
    }
    EXPECT_LE(total, window.width());
    EXPECT_LT(header->sectionSize(QueryWindow::kFolder), 500);
    // The long folder must not take its space from the short columns: Year keeps a usable width.
    EXPECT_GE(header->sectionSize(QueryWindow::kYear), 30);
}

// The rows follow the index: each `ostrell index` run shows in the open window, a new match
// at its place in the sort, a retagged file's values in its row, a removed file gone; the
// selected row stays selected through the changes around it.
TEST_F(QueryWindowTest, RowsFollowTheIndexAndKeepTheSelection) {
    QueryWindow window(query_);
    window.Table()->sortByColumn(QueryWindow::kName, Qt::AscendingOrder);
    window.Table()->selectRow(1);  // b.mp3
    int refreshed = 0;
    QObject::connect(&window, &QueryWindow::Refreshed, [&refreshed] { ++refreshed; });
    // Runs the indexer to its end, then handles Qt events until the condition holds. No event loop
    // runs in a test, so without processEvents the window would not get to handle the change. Give
    // it a condition that is false before the run, or it returns at once. The lambda returns
    // nothing because ASSERT_EQ needs a void function, and a failure there leaves just the lambda.
    const auto indexAndWait = [&](auto done) {
        const fixtures::RunResult run =
            fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(test_support::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        })) << window.Message().toStdString();
    };
    // Gives the selection as paths, because row numbers change when rows are added or removed
    // around it.
    const auto selected = [&] {
        std::vector<std::string> paths;
        for (const QModelIndex& index : window.Table()->selectionModel()->selectedRows()) {
            paths.push_back(window.PathAt(index.row()));
        }
        return paths;
    };

    // "0.mp3" sorts before the others and pushes b.mp3 from row 1 to row 2. The selection has to
    // move with the file; one tied to the row number would now point at a.mp3.
    Song("0.mp3", "Zappa", "Peaches", "1969", "Rock");
    indexAndWait([&] { return window.Model()->rowCount() == 4; });
    EXPECT_THAT(Column(window, QueryWindow::kName),
                ::testing::ElementsAre("0.mp3", "a.mp3", "b.mp3", "c.mp3"));
    EXPECT_THAT(selected(), ::testing::ElementsAre(Music("b.mp3")));
    EXPECT_EQ(window.Message().toStdString(), "4 files");

    Song("a.mp3", "Abba", "Mamma Mia", "1975", "Pop");
    // Row 1 is a.mp3, since 0.mp3 now holds row 0. The title is awaited because the row count
    // stays at 4 and would not show that the change has arrived.
    indexAndWait([&] { return Column(window, QueryWindow::kTitle)[1] == "Mamma Mia"; });
    EXPECT_EQ(Column(window, QueryWindow::kYear)[1], "1975");
    EXPECT_THAT(selected(), ::testing::ElementsAre(Music("b.mp3")));

    // The file is removed from the disk alone; the next indexer run has to notice that it is gone
    // and drop its entry.
    std::filesystem::remove(Music("c.mp3"));
    indexAndWait([&] { return window.Model()->rowCount() == 3; });
    EXPECT_THAT(Column(window, QueryWindow::kName),
                ::testing::ElementsAre("0.mp3", "a.mp3", "b.mp3"));
    EXPECT_THAT(selected(), ::testing::ElementsAre(Music("b.mp3")));
    // Three indexer runs changed the rows. The count is a lower bound because one run may be
    // delivered in more than one refresh.
    EXPECT_GE(refreshed, 3);
}

// Enter plays the selected rows, in their order on screen, through the player the search
// window chose (roster.conf names a stand-in that records its arguments); Play with nothing
// selected plays every row. Delete changes nothing.
TEST_F(QueryWindowTest, EnterPlaysTheSelectedRowsInTheChosenPlayer) {
    const std::string record = user_.Root() + "/played";
    const std::string player = user_.Root() + "/player.sh";
    // The script writes one argument per line to a temporary file and then renames it. The record
    // therefore appears complete, and a test waiting for it to exist cannot read half a list.
    std::ofstream(player) << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > " << record
                          << ".tmp && mv " << record << ".tmp " << record << "\n";
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(user_.Config() + "/mp3veskal");
    // %F passes the whole list of files to one run of the player. The script overwrites its
    // record, so a separate run for each file would leave just one path in it.
    std::ofstream(user_.Config() + "/mp3veskal/roster.conf")
        << "application/x-vnd.marcone-soundplay = exec:" << player << " %F\n";
    // Waits for the record, reads it and removes it. The removal matters: otherwise the next call
    // would find the old record and return before the player had run again.
    const auto played = [&] {
        std::vector<std::string> lines;
        EXPECT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(record); }));
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::filesystem::remove(record);
        return lines;
    };

    QueryWindow window(query_);
    window.Table()->sortByColumn(QueryWindow::kName, Qt::DescendingOrder);
    window.Table()->selectRow(0);  // c.mp3
    // Select adds to the selection without clearing it. In descending order the rows are c, b, a,
    // so rows 0 and 2 leave out b.mp3 between them.
    window.Table()->selectionModel()->select(
        window.Model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Delete is sent before Enter, so if it took a row or a file away, the checks on the played
    // list or on c.mp3 would fail.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(window.Table(), &del);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window.Table(), &enter);
    EXPECT_THAT(played(), ::testing::ElementsAre(Music("c.mp3"), Music("a.mp3")));
    EXPECT_TRUE(std::filesystem::exists(Music("c.mp3")));

    // Clearing the selection leaves the current row set. PlaySelection must still play the whole
    // list, unlike the Enter key, which falls back to the current row.
    window.Table()->clearSelection();
    EXPECT_EQ(window.PlaySelection(), B_OK);
    EXPECT_THAT(played(), ::testing::ElementsAre(Music("c.mp3"), Music("b.mp3"), Music("a.mp3")));
}

// With nothing selected Enter plays the current row, in the user's default player for
// audio/mpeg when roster.conf names none.
TEST_F(QueryWindowTest, EnterWithoutASelectionPlaysTheCurrentRowInTheDefaultPlayer) {
    const std::string opened = user_.Root() + "/opened";
    std::filesystem::create_directories(opened);
    std::filesystem::create_directories(user_.Root() + "/home/.local/share/applications");
    std::ofstream(user_.Root() + "/home/.local/share/applications/copier.desktop")
        << "[Desktop Entry]\nType=Application\nName=Copier\nExec=/bin/cp %F " << opened
        << "\nMimeType=audio/mpeg;\n";
    std::ofstream(user_.Root() + "/home/.config/mimeapps.list")
        << "[Default Applications]\naudio/mpeg=copier.desktop\n";
    QueryWindow window(query_);
    window.Table()->setCurrentIndex(window.Model()->index(1, QueryWindow::kName));
    // setCurrentIndex also selects in the table, so the selection has to be cleared after it, not
    // before.
    window.Table()->clearSelection();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window.Table(), &enter);
    EXPECT_TRUE(test_support::WaitUntil([&] {
        return std::filesystem::exists(opened + "/" + window.Model()->At(1).ref.name);
    })) << window.statusBar()->currentMessage().toStdString();
    // Exactly one copy shows that Enter took the current row alone and did not fall back to the
    // whole list.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(opened),
                            std::filesystem::directory_iterator()),
              1);
}

// Add to Playlist writes the selected rows into the chosen player's playlist on the
// Desktop; Open Containing Folder opens the current row's folder in the folder's default
// application (no file manager answers on a session bus here).
TEST_F(QueryWindowTest, AddsToThePlaylistAndOpensTheContainingFolder) {
    test_support::ScopedEnvironment bus;
    // The test puts no socket at this path, so a connection to the session bus fails and the
    // folder has to be opened through its default application.
    bus.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user_.Root() + "/no-bus");
    const std::string opened = user_.Root() + "/opened";
    std::filesystem::create_directories(user_.Root() + "/home/.local/share/applications");
    // The launched ln makes a symbolic link named "opened" that points to the folder it was given.
    // Nothing may exist at that path beforehand: in an existing folder ln would put the link
    // inside it.
    std::ofstream(user_.Root() + "/home/.local/share/applications/folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=/bin/ln -s %f " << opened
        << "\nMimeType=inode/directory;\n";
    std::ofstream(user_.Root() + "/home/.config/mimeapps.list")
        << "[Default Applications]\ninode/directory=folders.desktop\n";

    QueryWindow window(query_);
    window.Table()->sortByColumn(QueryWindow::kName, Qt::AscendingOrder);
    window.Table()->selectRow(2);
    // Row 2 was selected first and row 0 second, yet the playlist must list a.mp3 before c.mp3.
    // The order on screen counts, not the order of selecting.
    window.Table()->selectionModel()->select(
        window.Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(window.AddSelectionToPlaylist(), B_OK);
    std::ifstream playlist(user_.Desktop() + "/SoundPlay playlist");
    std::stringstream lines;
    lines << playlist.rdbuf();
    EXPECT_EQ(lines.str(), Music("a.mp3") + "\n" + Music("c.mp3") + "\n");

    window.Table()->setCurrentIndex(window.Model()->index(1, 0));
    window.OpenContainingFolder();
    EXPECT_TRUE(test_support::WaitUntil([&] {
        QCoreApplication::processEvents();
        // is_symlink looks at the link itself, and read_symlink below returns the exact path the
        // application was given.
        return std::filesystem::is_symlink(opened);
    })) << window.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(std::filesystem::read_symlink(opened), Music());
}

// Rows drag out as file URIs, every byte of a name kept (percent-encoded), and as paths.
TEST_F(QueryWindowTest, RowsDragOutAsFileUris) {
    // The byte E9 on its own is not valid UTF-8, so the name would be damaged by a conversion to
    // QString and back. The space and the percent sign both need encoding in a URI.
    Song("x y%\xe9.mp3", "Odd", "Odd", "2001", "Pop");
    ASSERT_EQ(fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()}).exitStatus, 0);
    QueryWindow window(query_);
    window.Table()->sortByColumn(QueryWindow::kName, Qt::AscendingOrder);
    // Two of the indexes are cells of row 3, as happens when whole rows are dragged; the file must
    // still be listed once. The caller owns the returned object, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(window.Model()->mimeData(
        {window.Model()->index(0, 0), window.Model()->index(3, 2), window.Model()->index(3, 0)}));
    ASSERT_TRUE(data);
    // The slash is excluded from the encoding, so the path keeps its separators.
    const std::string encoded =
        QByteArray::fromStdString(Music()).toPercentEncoding("/").toStdString();
    // Lines of a URI list end in CR and LF. The name's space becomes %20, its percent sign %25 and
    // its odd byte %E9.
    EXPECT_EQ(data->data("text/uri-list").toStdString(),
              "file://" + encoded + "/a.mp3\r\nfile://" + encoded + "/x%20y%25%E9.mp3\r\n");
    EXPECT_EQ(data->data("text/plain").toStdString(),
              Music("a.mp3") + "\n" + Music("x y%\xe9.mp3") + "\n");
}

// The real veskal-query asked for its window where there is no desktop to show it on: a
// clear reason and status 1, never Qt's abort.
TEST_F(QueryWindowTest, WithoutADesktopSaysSoAndEndsWithStatusOne) {
    std::vector<std::string> environment;
    // Copies the environment without the variables that lead Qt to a display. QT_QPA_PLATFORM has
    // to go too, because main may have set it to offscreen, and the child would then start without
    // needing a desktop.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
            !entry.starts_with("QT_QPA_PLATFORM=")) {
            environment.emplace_back(entry);
        }
    }
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* reason;
    };
    // The first case leaves the child no display at all; the second names one that cannot be
    // reached and forces the xcb platform, so the two reasons are told apart.
    const Case cases[] = {
        {"no display set", {}, "veskal-query: no desktop to show the window on"},
        {"a display nobody serves",
         {"DISPLAY=:4242", "QT_QPA_PLATFORM=xcb"},
         "veskal-query: cannot open the display :4242"},
    };
    for (const Case& c : cases) {
        test_support::RunOptions options;
        options.environment = environment;
        options.environment->insert(options.environment->end(), c.extra.begin(), c.extra.end());
        const fixtures::RunResult run =
            test_support::RunProgram({fixtures::VeskalQueryProgram(), query_}, options);
        EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.err;
        EXPECT_THAT(run.err, ::testing::HasSubstr(c.reason)) << c.name;
        // "Reinstalling" comes from the message Qt prints before it aborts for want of a platform
        // plugin. Its absence shows that the program stopped before Qt got that far.
        EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("Reinstalling"))) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
    }
}

}  // namespace

// The application lives on main's stack, so that it goes before Qt's own globals do.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // that. A value from outside is kept, and an empty one counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // also when the tests are only listed
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
