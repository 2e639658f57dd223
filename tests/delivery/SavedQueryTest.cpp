// The saved query file in a real configuration directory, opened through the roster by a
// stand-in viewer that records the file it was given.
#include "delivery/SavedQuery.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/Sandbox.h"
#include "platform/storage/files/Node.h"
#include "platform/support/Errors.h"
#include "support/CapturedOutput.h"

namespace {

namespace fs = std::filesystem;
using sandbox::ReadAttribute;
using sandbox::ReadFile;
using sandbox::Report;
using sandbox::Sandbox;

// A null predicate leaves the field out altogether, while "" adds an empty one; the tests below
// expect different results for the two.
BMessage QueryCommand(const char* predicate) {
    BMessage command(FourCC("quer"));
    if (predicate != nullptr) {
        command.AddString("predicate", predicate);
    }
    command.AddString("playerAppSig", "application/x-vnd.marcone-soundplay");
    return command;
}

// The capture has to start before Query runs, so that its first line is included.
std::string QueryAndCapture(const BMessage& command) {
    test_support::CapturedOutput capturedOut(1);
    delivery::Query(command);
    return capturedOut.Release();
}

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
    BNode node(path.c_str());
    // A failed ASSERT leaves only this helper and the calling test goes on. The value is written
    // as given, with no NUL added.
    ASSERT_EQ(node.WriteAttr(name, B_RAW_TYPE, 0, value.data(), value.size()),
              static_cast<ssize_t>(value.size()));
}

TEST(Query, StoresThePredicateRemovesTheViewStateAndOpensTheFile) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    const std::string file = box.Config() + "/Orvane.MP3veskal.Query";
    // The file starts with foreign data and a foreign attribute: the data must be replaced while
    // "other" survives every round.
    sandbox::WriteFile(file, "data of an older file");
    SetAttribute(file, "other", "kept");

    const std::string predicates[] = {"(Audio:Artist=='*[bB][eE][aA][tT]*')",
                                      "(Audio:Year>=1990)&&(Audio:Year<=1999)", ""};
    // All rounds share one file, so the second and third also check that the previous query is
    // fully replaced.
    for (std::size_t i = 0; i < std::size(predicates); ++i) {
        const std::string& predicate = predicates[i];
        SCOPED_TRACE(predicate);
        // The viewer may have kept its window's state since the last command.
        SetAttribute(file, "_trk/viewstate_le", "state");
        EXPECT_EQ(QueryAndCapture(QueryCommand(predicate.c_str())),
                  "Query()\nGot predicate: " + predicate + "\n");
        EXPECT_EQ(ReadFile(file), "# MP3 Veskal query\n" + predicate + "\n");
        type_code type = 0;
        // The explicit length keeps the closing NUL in the expected value: 26 characters and the
        // NUL make 27.
        EXPECT_EQ(ReadAttribute(file, "BEOS:TYPE", &type),
                  std::string("application/x-vnd.Be-query\0", 27));
        EXPECT_EQ(type, 0x4D494D45u);
        EXPECT_EQ(ReadAttribute(file, "_trk/qrystr", &type), predicate + std::string(1, '\0'));
        EXPECT_EQ(type, 0x43535452u);
        EXPECT_EQ(ReadAttribute(file, "_trk/viewstate_le"), "<none>");
        EXPECT_EQ(ReadAttribute(file, "other"), "kept");
        // Records pile up over the rounds, so round i waits for i + 1 of them and the newest is at
        // index i. The size is asserted first because the wait may time out with fewer.
        const auto launches = box.WaitForLaunches(i + 1);
        ASSERT_EQ(launches.size(), i + 1);
        EXPECT_EQ(launches[i], std::vector<std::string>{file});
    }
    EXPECT_EQ(box.Display().Beeps(), 0);
}

TEST(Query, WithoutPredicateLeavesTheFileAlone) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    const std::string file = box.Config() + "/Orvane.MP3veskal.Query";
    sandbox::WriteFile(file, "older");
    SetAttribute(file, "_trk/viewstate_le", "state");
    // The output has no "Got predicate" line, and the old data and view state must remain: the
    // command ends before it touches the file.
    EXPECT_EQ(QueryAndCapture(QueryCommand(nullptr)),
              "Query()\n" + Report("message->FindString(predicate)\n", "B_NAME_NOT_FOUND \n",
                                   B_NAME_NOT_FOUND));
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_EQ(ReadFile(file), "older");
    EXPECT_EQ(ReadAttribute(file, "_trk/viewstate_le"), "state");
    // Uses the sentinel launch, so proving that nothing was opened does not cost a full timeout.
    EXPECT_TRUE(box.NoLaunchFollows());
}

// A link planted at the query file's path: what it points to keeps its data and attributes,
// and the link is replaced by the query file. A FIFO there is left alone, with a beep.
TEST(Query, NeverWritesThroughWhatIsPlantedAtItsPath) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    const std::string file = box.Config() + "/Orvane.MP3veskal.Query";
    const std::string victim = box.Root() + "/victim";
    sandbox::WriteFile(victim, "precious");
    SetAttribute(victim, "BEOS:TYPE", "text/plain");
    fs::create_symlink(victim, file);
    QueryAndCapture(QueryCommand("(name=='*')"));
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadAttribute(victim, "BEOS:TYPE"), "text/plain");
    EXPECT_EQ(ReadAttribute(victim, "_trk/qrystr"), "<none>");
    // symlink_status does not follow links, so this fails if the link is still there, even though
    // its target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(ReadAttribute(file, "_trk/qrystr"), std::string("(name=='*')\0", 12));
    const auto launches = box.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], std::vector<std::string>{file});
    EXPECT_EQ(box.Display().Beeps(), 0);

    // mkfifo fails on a path that exists, so the query file from the first half has to go first.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    QueryAndCapture(QueryCommand("(name=='*')"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
    // The display counts over the whole test. It stood at 0 after the link case, so this one beep
    // belongs to the FIFO.
    EXPECT_EQ(box.Display().Beeps(), 1);
    // The one launch left is that of the link case; the FIFO case must add none.
    EXPECT_EQ(box.LaunchesBeforeSentinel().size(), 1u);
}

TEST(Query, WithoutSettingsDirectoryBeepsAndOpensNothing) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    ::setenv("XDG_CONFIG_HOME", (box.Root() + "/missing").c_str(), 1);
    // The predicate is still printed, so the command gets as far as reading it and fails only
    // afterwards, with a beep.
    EXPECT_EQ(QueryAndCapture(QueryCommand("(name=='*')")),
              "Query()\nGot predicate: (name=='*')\n");
    EXPECT_EQ(box.Display().Beeps(), 1);
    // The missing directory must not be created as a side effect of trying to store the query.
    EXPECT_FALSE(fs::exists(box.Root() + "/missing"));
    EXPECT_TRUE(box.NoLaunchFollows());
}

}  // namespace
