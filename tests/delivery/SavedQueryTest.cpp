// The saved query file in a real configuration directory, opened through the roster by a
// stand-in viewer that records the file it was given.
#include "delivery/SavedQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/Sandbox.h"
#include "platform/storage/files/Node.h"
#include "platform/support/Errors.h"

namespace {

namespace fs = std::filesystem;
using sandbox::ReadAttribute;
using sandbox::ReadFile;
using sandbox::Report;
using sandbox::Sandbox;

BMessage QueryCommand(const char* predicate) {
    BMessage command(FourCC("quer"));
    if (predicate != nullptr) {
        command.AddString("predicate", predicate);
    }
    command.AddString("playerAppSig", "application/x-vnd.marcone-soundplay");
    return command;
}

std::string QueryAndCapture(const BMessage& command) {
    testing::internal::CaptureStdout();
    delivery::Query(command);
    return testing::internal::GetCapturedStdout();
}

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
    BNode node(path.c_str());
    ASSERT_EQ(node.WriteAttr(name, B_RAW_TYPE, 0, value.data(), value.size()),
              static_cast<ssize_t>(value.size()));
}

TEST(Query, StoresThePredicateRemovesTheViewStateAndOpensTheFile) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    const std::string file = box.Config() + "/Orvane.MP3veskal.Query";
    sandbox::WriteFile(file, "data of an older file");
    SetAttribute(file, "other", "kept");

    const std::string predicates[] = {"(Audio:Artist=='*[bB][eE][aA][tT]*')",
                                      "(Audio:Year>=1990)&&(Audio:Year<=1999)", ""};
    for (std::size_t i = 0; i < std::size(predicates); ++i) {
        const std::string& predicate = predicates[i];
        SCOPED_TRACE(predicate);
        // The viewer may have kept its window's state since the last command.
        SetAttribute(file, "_trk/viewstate_le", "state");
        EXPECT_EQ(QueryAndCapture(QueryCommand(predicate.c_str())),
                  "Query()\nGot predicate: " + predicate + "\n");
        EXPECT_EQ(ReadFile(file), "");
        type_code type = 0;
        EXPECT_EQ(ReadAttribute(file, "BEOS:TYPE", &type),
                  std::string("application/x-vnd.Be-query\0", 27));
        EXPECT_EQ(type, 0x4D494D45u);
        EXPECT_EQ(ReadAttribute(file, "_trk/qrystr", &type), predicate + std::string(1, '\0'));
        EXPECT_EQ(type, 0x43535452u);
        EXPECT_EQ(ReadAttribute(file, "_trk/viewstate_le"), "<none>");
        EXPECT_EQ(ReadAttribute(file, "other"), "kept");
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
    EXPECT_EQ(QueryAndCapture(QueryCommand(nullptr)),
              "Query()\n" + Report("message->FindString(predicate)\n", "B_NAME_NOT_FOUND \n",
                                   B_NAME_NOT_FOUND));
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_EQ(ReadFile(file), "older");
    EXPECT_EQ(ReadAttribute(file, "_trk/viewstate_le"), "state");
    EXPECT_TRUE(box.NoLaunchFollows());
}

TEST(Query, WithoutSettingsDirectoryBeepsAndOpensNothing) {
    Sandbox box;
    box.InstallPlayer("application/x-vnd.Be-query");
    ::setenv("XDG_CONFIG_HOME", (box.Root() + "/missing").c_str(), 1);
    EXPECT_EQ(QueryAndCapture(QueryCommand("(name=='*')")),
              "Query()\nGot predicate: (name=='*')\n");
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_FALSE(fs::exists(box.Root() + "/missing"));
    EXPECT_TRUE(box.NoLaunchFollows());
}

}  // namespace
