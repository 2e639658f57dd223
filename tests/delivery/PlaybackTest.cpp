// The hand-off to a player: a real stand-in player, started through the roster, records the
// files it was given.
#include "delivery/Playback.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "delivery/Sandbox.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "support/CapturedOutput.h"

namespace {

using sandbox::Report;
using sandbox::Sandbox;

// Calls delivery::Play with hand-built commands and reference lists, then checks what it printed,
// whether the list was emptied, what the player received, and which beeps or alerts came up.
// PlayCommand builds the message, Fill creates the files with their references, and PlayAndCapture
// makes the call with standard output captured. The sandbox and its player mapping must be set up
// before the call, because they decide what the roster starts. Launches are recorded by the
// started player itself, so the tests wait for them.
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

// A null signature leaves the field out altogether. The predicate stays the same throughout,
// because the files handed over come from the list and not from a search.
BMessage PlayCommand(const char* signature) {
    BMessage command(FourCC("play"));
    command.AddString("predicate", "(name=='*')");
    if (signature != nullptr) {
        command.AddString("playerAppSig", signature);
    }
    return command;
}

// References to `count` files in one folder of the first volume. The storage layer makes
// the first; the others differ from it only in their names.
std::vector<std::string> Fill(Sandbox& box, delivery::RefList& list, int count,
                              const std::string& prefix = "song") {
    std::vector<std::string> paths;
    entry_ref ref;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + " " + std::to_string(i) + ".mp3";
        paths.push_back(box.VolumePath(1) + "/" + name);
        if (i == 0) {
            sandbox::WriteFile(paths.back(), "");
            ref = sandbox::RefOf(paths.back());
        } else {
            ::close(::open(paths.back().c_str(), O_WRONLY | O_CREAT, 0644));
            // An entry_ref holds device, directory and leaf name, so within one folder a new name
            // is enough. That spares a path lookup per file, which counts when 100,000 are made.
            ref.name = name;
        }
        // Appended in the order of the returned paths, so a test can compare a launch with them
        // directly, order included.
        list.Append(ref);
    }
    return paths;
}

// The list is passed by reference because Play empties it; callers inspect it afterwards.
std::string PlayAndCapture(const BMessage& command, delivery::RefList& list) {
    test_support::CapturedOutput capturedOut(1);
    delivery::Play(command, list);
    return capturedOut.Release();
}

TEST(Play, NothingFoundBeepsOnceAndLaunchesNothing) {
    Sandbox box;
    // The player is installed, so the missing launch can be put down to the empty list.
    box.InstallPlayer(kSoundPlay);
    delivery::RefList list;
    EXPECT_EQ(PlayAndCapture(PlayCommand(kSoundPlay), list), "");
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_TRUE(box.Display().Alerts().empty());
    EXPECT_TRUE(box.NoLaunchFollows());
}

TEST(Play, EveryPlayerGetsAllFilesInOneLaunchUnderTheSameLabel) {
    // The label names SoundPlay for all four; the line after it names the player launched.
    const std::pair<const char*, const char*> players[] = {
        {"application/x-vnd.ClaesL-CLAmp", "CL-Amp"},
        {"application/x-vnd.Be.MediaPlayer", "MediaPlayer"},
        {kSoundPlay, "SoundPlay"},
        {"application/x-vnd.Be-SoundRecorder", "SoundRecorder"},
    };
    for (const auto& [signature, name] : players) {
        SCOPED_TRACE(signature);
        // A new sandbox for each player, so beeps and launches are counted from zero.
        Sandbox box;
        box.InstallPlayer(signature);
        delivery::RefList list;
        const std::vector<std::string> paths = Fill(box, list, 100);
        // For the first row the last line reads "launched CL-Amp
        // (application/x-vnd.ClaesL-CLAmp)", although the first still says SoundPlay.
        EXPECT_EQ(PlayAndCapture(PlayCommand(signature), list),
                  "launch SoundPlay: B_OK \n(No error.)\nlaunched " + std::string(name) + " (" +
                      signature + ")\n");
        EXPECT_TRUE(list.IsEmpty());
        const auto launches = box.WaitForLaunches(1);
        // Must be an ASSERT: launches[0] below would be out of range if nothing was recorded.
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(Sandbox::FilesOf(launches[0]), paths);
        EXPECT_EQ(box.Display().Beeps(), 0);
    }
}

TEST(Play, AHundredThousandFilesGoInOneLaunchInOrder) {
    Sandbox box;
    box.InstallPlayer(kSoundPlay);
    delivery::RefList list;
    // The last name, "a rather long file name 99999.mp3", has 33 characters, so the names alone
    // pass three million bytes before any folder is added. That is more than a Linux command line
    // takes under the usual limits, so a hand-off that splits or cuts the list would show here.
    const std::vector<std::string> paths = Fill(box, list, 100000, "a rather long file name");
    EXPECT_EQ(PlayAndCapture(PlayCommand(kSoundPlay), list),
              "launch SoundPlay: B_OK \n(No error.)\nlaunched SoundPlay (" +
                  std::string(kSoundPlay) + ")\n");
    EXPECT_TRUE(list.IsEmpty());
    const auto launches = box.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(Sandbox::FilesOf(launches[0]), paths);
}

TEST(Play, WithoutSignatureShowsTheAlertAndDropsTheFiles) {
    Sandbox box;
    box.InstallPlayer(kSoundPlay);
    delivery::RefList list;
    // The list is filled, so the outcome stems from the missing signature; an empty list would
    // beep instead of showing an alert.
    Fill(box, list, 3);
    EXPECT_EQ(PlayAndCapture(PlayCommand(nullptr), list), "");
    EXPECT_TRUE(list.IsEmpty());
    const auto alerts = box.Display().Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "");
    EXPECT_EQ(alerts[0].text, "MP3 Tarnel:\n\nInternal error.\nCould not launch MP3 player.\n");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"Huh?"});
    EXPECT_EQ(alerts[0].width, 0);
    EXPECT_EQ(alerts[0].type, 1);
    EXPECT_EQ(box.Display().Beeps(), 0);
    EXPECT_TRUE(box.NoLaunchFollows());
}

TEST(Play, APlayerThatIsNotInstalledIsReportedWithABeep) {
    struct Case {
        const char* name;
        const char* application;  // in roster.conf; null: not listed at all
        status_t status;
    };
    const Case cases[] = {
        {"no application", "none", B_LAUNCH_FAILED_APP_NOT_FOUND},
        {"missing program", "exec:/nonexistent/soundplay %F", B_LAUNCH_FAILED_EXECUTABLE},
        {"unknown signature", nullptr, B_LAUNCH_FAILED_APP_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // The unlisted case needs a signature the sandbox has no mapping for; the other two remap
        // SoundPlay to something that cannot start.
        const char* signature = c.application != nullptr ? kSoundPlay : "application/x-unknown";
        if (c.application != nullptr) {
            box.MapSignature(kSoundPlay, c.application);
        }
        delivery::RefList list;
        Fill(box, list, 2);
        // A signature in the player table is printed as label and signature, an unknown one bare:
        // "did not launch application/x-unknown".
        const std::string player = c.application != nullptr
                                       ? std::string("SoundPlay (") + kSoundPlay + ")"
                                       : std::string(signature);
        EXPECT_EQ(PlayAndCapture(PlayCommand(signature), list),
                  Report("launch SoundPlay: ", "", c.status) + "did not launch " + player + "\n");
        // The references are gone: the next Play holds only what its own search finds.
        EXPECT_TRUE(list.IsEmpty());
        // A failed launch gives one beep and no alert, the reverse of a command without a
        // signature.
        EXPECT_EQ(box.Display().Beeps(), 1);
        EXPECT_TRUE(box.Display().Alerts().empty());
    }
}

}  // namespace
