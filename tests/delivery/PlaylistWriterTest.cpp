// The playlist file on a real Desktop directory: its name, its bytes, its type, what it does
// with entries it cannot write, and a Desktop that is missing or full.
#include "delivery/PlaylistWriter.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "delivery/Playback.h"
#include "delivery/Sandbox.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "support/CapturedOutput.h"
#include "support/LoopMount.h"

namespace {

namespace fs = std::filesystem;
using sandbox::ReadAttribute;
using sandbox::ReadFile;
using sandbox::Report;
using sandbox::Sandbox;

constexpr const char* kCLAmp = "application/x-vnd.ClaesL-CLAmp";
constexpr const char* kSoundPlay = "application/x-vnd.marcone-soundplay";

BMessage ListCommand(const char* signature) {
    BMessage command(FourCC("list"));
    command.AddString("predicate", "(name=='*')");
    if (signature != nullptr) {
        command.AddString("playerAppSig", signature);
    }
    return command;
}

std::string ListAndCapture(const BMessage& command, delivery::RefList& list) {
    test_support::CapturedOutput capturedOut(1);
    delivery::List(command, list);
    return capturedOut.Release();
}

// Makes the files and appends their references; returns their paths.
std::vector<std::string> Fill(Sandbox& box, delivery::RefList& list,
                              const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back(box.VolumePath(1) + "/" + name);
        sandbox::WriteFile(paths.back(), "");
        list.Append(sandbox::RefOf(paths.back()));
    }
    return paths;
}

std::string Lines(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path + "\n";
    }
    return text;
}

TEST(List, NothingFoundBeepsAndWritesNoFile) {
    Sandbox box;
    delivery::RefList list;
    EXPECT_EQ(ListAndCapture(ListCommand(kSoundPlay), list), "");
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_TRUE(sandbox::ListDirectory(box.Desktop()).empty());
}

TEST(List, WritesEachPathByteForByteOnALineOfItsOwnAndTypesTheFile) {
    Sandbox box;
    delivery::RefList list;
    const std::vector<std::string> paths =
        Fill(box, list,
             {"b side.mp3", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3", "raw \xFF\xFE byte.mp3",
              "a/deeper/one.mp3", "  spaces  .mp3"});
    EXPECT_EQ(ListAndCapture(ListCommand(kSoundPlay), list), "");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(sandbox::ListDirectory(box.Desktop()),
              std::vector<std::string>{"SoundPlay playlist"});
    const std::string file = box.Desktop() + "/SoundPlay playlist";
    EXPECT_EQ(ReadFile(file), Lines(paths));
    type_code type = 0;
    EXPECT_EQ(ReadAttribute(file, "BEOS:TYPE", &type),
              std::string("text/x-soundplay-playlist\0", 26));
    EXPECT_EQ(type, 0x4D494D45u);
    EXPECT_EQ(box.Display().Beeps(), 0);
}

TEST(List, TakesTheFirstNameNoEntryOfAnyKindHolds) {
    struct Case {
        const char* name;
        const char* signature;
        std::vector<std::string> files, folders, links;
        const char* expected;
    };
    const Case cases[] = {
        {"two files",
         kSoundPlay,
         {"SoundPlay playlist", "SoundPlay playlist 2"},
         {},
         {},
         "SoundPlay playlist 3"},
        {"a folder", kCLAmp, {}, {"CL-Amp playlist"}, {}, "CL-Amp playlist 2"},
        {"a link", kCLAmp, {}, {}, {"CL-Amp playlist"}, "CL-Amp playlist 2"},
        {"a gap", nullptr, {"error", "error 3"}, {}, {}, "error 2"},
        {"free", kCLAmp, {"CL-Amp playlist 2"}, {}, {}, "CL-Amp playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        for (const std::string& name : c.files) {
            sandbox::WriteFile(box.Desktop() + "/" + name, "keep");
        }
        for (const std::string& name : c.folders) {
            fs::create_directory(box.Desktop() + "/" + name);
        }
        for (const std::string& name : c.links) {
            // Dangling: the name is taken though nothing is behind it.
            fs::create_symlink(box.Root() + "/nowhere", box.Desktop() + "/" + name);
        }
        delivery::RefList list;
        const std::vector<std::string> paths = Fill(box, list, {"a.mp3"});
        ListAndCapture(ListCommand(c.signature), list);
        EXPECT_EQ(ReadFile(box.Desktop() + "/" + c.expected), Lines(paths));
        for (const std::string& name : c.files) {
            EXPECT_EQ(ReadFile(box.Desktop() + "/" + name), "keep");
        }
        EXPECT_FALSE(fs::exists(box.Root() + "/nowhere"));
    }
}

TEST(List, ASignatureWithoutPlaylistWritesAnErrorFileWithAnEmptyType) {
    Sandbox box;
    const char* signatures[] = {"application/x-vnd.Be.MediaPlayer", nullptr,
                                "application/x-vnd.Marcone-SoundPlay"};
    const char* names[] = {"error", "error 2", "error 3"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        delivery::RefList list;
        const std::vector<std::string> paths = Fill(box, list, {"a.mp3", "b.mp3"});
        ListAndCapture(ListCommand(signatures[i]), list);
        const std::string file = box.Desktop() + "/" + names[i];
        EXPECT_EQ(ReadFile(file), Lines(paths));
        EXPECT_EQ(ReadAttribute(file, "BEOS:TYPE"), std::string(1, '\0'));
    }
}

TEST(List, SkipsEntriesThatAreGoneAndWritesNoLineBreakInsideAPath) {
    Sandbox box;
    delivery::RefList list;
    const std::vector<std::string> paths =
        Fill(box, list,
             {"one.mp3", "gone.mp3", "line\nfeed.mp3", "two.mp3", "carriage\rreturn.mp3",
              "http:\n\nhttp:%2F%2Fevil.example.mp3"});
    fs::remove(paths[1]);
    const std::string refused = Report("file.Write(path) ", "B_BAD_VALUE \n", B_BAD_VALUE);
    EXPECT_EQ(ListAndCapture(ListCommand(kCLAmp), list), refused + refused + refused);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(ReadFile(box.Desktop() + "/CL-Amp playlist"), Lines({paths[0], paths[3]}));
    EXPECT_EQ(ReadAttribute(box.Desktop() + "/CL-Amp playlist", "BEOS:TYPE"),
              std::string("text/x-cl-amp-playlist\0", 23));
}

// A long list is checked on several threads: the lines still come in the list's order, and
// every entry that is gone is left out, wherever it falls.
TEST(List, ALongListKeepsItsOrderAndSkipsWhatIsGone) {
    Sandbox box;
    delivery::RefList list;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back("song " + std::to_string(i) + ".mp3");
    }
    const std::vector<std::string> paths = Fill(box, list, names);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i % 997 == 3 || i == paths.size() - 1) {
            fs::remove(paths[i]);
        } else {
            kept.push_back(paths[i]);
        }
    }
    EXPECT_EQ(ListAndCapture(ListCommand(kSoundPlay), list), "");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(ReadFile(box.Desktop() + "/SoundPlay playlist"), Lines(kept));
}

TEST(List, WithoutDesktopBeepsAndKeepsTheFilesForTheNextDelivery) {
    Sandbox box;
    box.InstallPlayer(kSoundPlay);
    fs::remove(box.Desktop());
    delivery::RefList list;
    const std::vector<std::string> first = Fill(box, list, {"a.mp3", "b.mp3"});
    EXPECT_EQ(ListAndCapture(ListCommand(kSoundPlay), list), "");
    EXPECT_EQ(box.Display().Beeps(), 1);
    EXPECT_EQ(list.Count(), 2u);

    // The next Play hands the kept ones over first, then what was found since.
    const std::vector<std::string> second = Fill(box, list, {"c.mp3", "a.mp3"});
    test_support::CapturedOutput capturedOut(1);
    delivery::Play(ListCommand(kSoundPlay), list);
    capturedOut.Release();
    const auto launches = box.WaitForLaunches(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(Sandbox::FilesOf(launches[0]),
              (std::vector<std::string>{first[0], first[1], second[0], second[1]}));
}

// A Desktop on a file system of two pages, part of it taken by another file: the paths
// fill the rest part of the way through a path, exactly to the end of one, or not at all.
// Each write that fails is reported, and the half list is removed with a beep.
TEST(List, AFullFileSystemReportsEachWriteThatFailsAndLeavesNoHalfPlaylist) {
    struct Case {
        const char* name;
        std::size_t taken;       // by another file, in whole pages
        std::size_t pathLength;  // of every path
    };
    const Case cases[] = {
        {"inside a path", 0, 640},
        {"at the end of a path", 4096, 240},  // 16 lines of 241 bytes and a path fill a page
        {"full from the start", 8192, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const test_support::LoopMount desktop("tmpfs", "size=8k", 0, box.Desktop());
        if (!desktop.Mounted()) {
            GTEST_SKIP() << desktop.Reason();
        }
        sandbox::WriteFile(box.Desktop() + "/other", std::string(c.taken, 'x'));
        const std::size_t capacity = 8192 - c.taken;

        // Folders of 200 bytes, then a leaf that brings the path to its length.
        std::string folder;
        while (box.VolumePath(1).size() + folder.size() + 1 + 200 + 1 + 20 < c.pathLength) {
            folder += std::string(200, 'd') + "/";
        }
        std::vector<std::string> names;
        for (int i = 0; i < 20; ++i) {
            std::string name = folder + std::to_string(100 + i);
            name += std::string(c.pathLength - box.VolumePath(1).size() - 1 - name.size(), 'f');
            names.push_back(name);
        }
        delivery::RefList list;
        const std::vector<std::string> paths = Fill(box, list, names);
        ASSERT_EQ(paths[0].size(), c.pathLength);

        // What a file system of that size lets each write put in.
        std::string expected;
        std::string all;
        std::size_t size = 0;
        const std::string full = Report("", "B_DEVICE_FULL \n", B_DEVICE_FULL);
        for (const std::string& path : paths) {
            all += path + "\n";
            if (size + path.size() <= capacity) {
                size += path.size();
            } else if (size < capacity) {
                // The count and why the write stopped, not a status made of the count.
                expected += "file.Write(path) (wrote " + std::to_string(capacity - size) + " of " +
                            std::to_string(path.size()) + " bytes: " + StatusText(B_DEVICE_FULL) +
                            ".)\n";
                size = capacity;
            } else {
                expected += "file.Write(path) " + full;
            }
            if (size < capacity) {
                size += 1;
            } else {
                expected += "file.Write('\\n') " + full;
            }
        }
        EXPECT_EQ(ListAndCapture(ListCommand(kSoundPlay), list), expected);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(sandbox::ListDirectory(box.Desktop()), std::vector<std::string>{"other"});
        EXPECT_EQ(box.Display().Beeps(), 1);
    }
}

// Another program takes the chosen name while the list is being written: its file is left
// as it is, and the list goes to the next free name.
TEST(List, ANameTakenMeanwhileIsLeftAloneAndTheNextOneTaken) {
    Sandbox box;
    delivery::RefList list;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back("f" + std::to_string(i) + ".mp3");
    }
    const std::vector<std::string> paths = Fill(box, list, names);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, box.Desktop().c_str(), IN_CREATE), 0);
    const std::string taken = box.Desktop() + "/SoundPlay playlist";
    // As soon as the writer's first file appears on the Desktop, the name is taken.
    std::thread other([&] {
        alignas(inotify_event) char buffer[4096];
        if (::read(watch, buffer, sizeof buffer) > 0) {
            const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, "someone else's", 14), 14);
                ::close(fd);
            }
        }
    });
    ListAndCapture(ListCommand(kSoundPlay), list);
    other.join();
    ::close(watch);
    EXPECT_EQ(ReadFile(taken), "someone else's");
    EXPECT_EQ(ReadFile(box.Desktop() + "/SoundPlay playlist 2"), Lines(paths));
    EXPECT_EQ(sandbox::ListDirectory(box.Desktop()),
              (std::vector<std::string>{"SoundPlay playlist", "SoundPlay playlist 2"}));
    type_code type = 0;
    EXPECT_EQ(ReadAttribute(box.Desktop() + "/SoundPlay playlist 2", "BEOS:TYPE", &type),
              std::string("text/x-soundplay-playlist\0", 26));
    EXPECT_EQ(box.Display().Beeps(), 0);
}

}  // namespace
