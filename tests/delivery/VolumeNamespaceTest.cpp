// The user's volumes among real mounts, in a mount namespace of the test's own (unshare -m,
// as root): system mounts of every kind beside the root, a stick that comes and goes, and what
// the roster, the search's status line and the first-run check make of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delivery/StatusLine.h"
#include "delivery/VolumeSearch.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "query/AudioIndexes.h"
#include "settings/IndexCheck.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/IsolatedUser.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunProgram;

constexpr const char* kInside = "VESKAL_TEST_IN_MOUNT_NAMESPACE";

// Mounts with mount(8), so that loop devices are set up as a user's desktop does; the reason
// when it is refused.
std::string Mount(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"mount"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const test_support::RunResult result = RunProgram(argv);
    return result.exitStatus == 0 ? "" : "mount refused: " + result.err;
}

std::vector<std::string> Roots() {
    std::vector<std::string> roots;
    BVolumeRoster roster;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        roots.push_back(volume.RootPath());
    }
    return roots;
}

BVolume VolumeAt(const std::string& root) {
    BVolumeRoster roster;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        if (volume.RootPath() == root) {
            return volume;
        }
    }
    return BVolume();
}

// Gives the volume the indexes ostrell makes and enters the file with that artist.
void Index(const std::string& root, const std::string& file, const std::string& artist) {
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(VolumeAt(root), &store), B_OK) << root;
    for (const query::AudioIndex& index : query::kAudioIndexes) {
        ASSERT_EQ(store->CreateIndex(index.name, index.type), B_OK);
    }
    std::ofstream(file) << "audio";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    StoredFile stored;
    stored.path = file;
    stored.size = info.st_size;
    stored.modified = int64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stored.attributes.push_back({"Audio:Artist", B_STRING_TYPE, artist + std::string(1, '\0')});
    ASSERT_EQ(store->PutFile(stored), B_OK);
}

struct Searched {
    std::vector<std::string> found;
    std::string status;
};

Searched Search(const std::string& predicate) {
    BMessage command(FourCC("play"));
    command.AddString("predicate", predicate);
    delivery::RefList list;
    test_support::CapturedOutput out(1);
    const delivery::SearchReport report = delivery::GetFilesReporting(command, list);
    Searched searched;
    while (!list.IsEmpty()) {
        searched.found.push_back(list.Front().Path());
        list.RemoveFront();
    }
    searched.status = searched.found.empty() ? delivery::NothingFoundText(report) : "";
    return searched;
}

// Runs in the private namespace: every mount below dies with it.
void InsideTheNamespace() {
    test_support::IsolatedUser user;
    user.Unset("VESKAL_VOLUMES");
    // The places of the namespace on memory, so that nothing is made on the machine's own.
    ASSERT_EQ(Mount({"-t", "tmpfs", "-o", "size=64m", "places", "/media"}), "");
    ASSERT_EQ(Mount({"-t", "tmpfs", "-o", "size=8m", "places", "/mnt"}), "");
    for (const char* folder : {"/mnt/tools", "/mnt/scratch", "/mnt/image", "/media/again"}) {
        fs::create_directories(folder);
    }
    // The machine's own: a read-only tmpfs of a tool's, a writable one, a snap's kind of
    // image, a second mount of the user's music folder.
    ASSERT_EQ(Mount({"-t", "tmpfs", "-o", "ro,size=4k", "tools", "/mnt/tools"}), "");
    ASSERT_EQ(Mount({"-t", "tmpfs", "-o", "size=1m", "scratch", "/mnt/scratch"}), "");
    const std::string music = user.Home() + "/Music";
    fs::create_directories(music);
    ASSERT_EQ(Mount({"--bind", music, "/media/again"}), "");
    const std::string image = user.Path("image.squashfs");
    const bool squashfs =
        RunProgram({"mksquashfs", music, image, "-quiet", "-noappend"}).exitStatus == 0 &&
        Mount({"-t", "squashfs", "-o", "loop,ro", image, "/mnt/image"}).empty();
    // The user's stick: an ext4 image, so that what it holds is there again when it returns.
    const std::string stickImage = user.Path("stick.img");
    ASSERT_EQ(RunProgram({"truncate", "-s", "8M", stickImage}).exitStatus, 0);
    ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", stickImage}).exitStatus, 0);
    fs::create_directories("/media/stick");
    if (const std::string refused = Mount({"-o", "loop", stickImage, "/media/stick"});
        !refused.empty()) {
        GTEST_SKIP() << "no loop device for the stick's image: " << refused;
    }

    EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "/media/stick"}));
    bool sawImage = false;
    for (const mounts::MountVerdict& verdict : mounts::JudgedMounts()) {
        if (verdict.entry.mountPoint == "/mnt/image") {
            sawImage = true;
            EXPECT_EQ(verdict.reason, "a read-only image (squashfs)");
        }
        if (verdict.entry.mountPoint == "/media/again") {
            EXPECT_EQ(verdict.reason, "shows a folder of / again (a bind mount)");
        }
        if (verdict.entry.mountPoint == "/mnt/tools") {
            EXPECT_EQ(verdict.reason, "a memory file system of the system's (tmpfs)");
        }
    }
    EXPECT_EQ(sawImage, squashfs);

    // The music indexed on the root; the stick not yet: nothing matches, and the stick is
    // named, the system's mounts never.
    Index("/", music + "/song.mp3", "Beat");
    EXPECT_EQ(Search("(Audio:Artist=='*zzz*')").status,
              "No files found; not indexed yet: /media/stick — run ostrell index /media/stick");
    {
        test_support::CapturedOutput out(1);
        EXPECT_FALSE(settings::ExistAllIndex());
        EXPECT_NE(out.Text().find("Volume: stick\nno Audio:Artist index\n"), std::string::npos)
            << out.Text();
    }
    Index("/media/stick", "/media/stick/gig.mp3", "Stick");
    EXPECT_EQ(Search("(Audio:Artist=='*zzz*')").status, "No files found");
    EXPECT_EQ(Search("(Audio:Year>='nineties')").status,
              "No files found; a year is a number: nineties");
    {
        // A writable system tmpfs beside them takes no part in the first-run check.
        test_support::CapturedOutput out(1);
        EXPECT_TRUE(settings::ExistAllIndex()) << out.Text();
    }
    EXPECT_EQ(Search("(Audio:Artist=='*')").found,
              (std::vector<std::string>{music + "/song.mp3", "/media/stick/gig.mp3"}));

    // The stick goes: left out without a word, its store kept for its return.
    const std::string stickStore = IndexStore::PathFor(VolumeAt("/media/stick"));
    ASSERT_EQ(RunProgram({"umount", "/media/stick"}).exitStatus, 0);
    EXPECT_EQ(Roots(), (std::vector<std::string>{"/"}));
    EXPECT_EQ(Search("(Audio:Artist=='*')").found, (std::vector<std::string>{music + "/song.mp3"}));
    EXPECT_EQ(Search("(Audio:Artist=='*zzz*')").status, "No files found");
    EXPECT_TRUE(fs::exists(stickStore));

    // Back while the program runs: searched at the next search.
    ASSERT_EQ(Mount({"-o", "loop", stickImage, "/media/stick"}), "");
    EXPECT_EQ(Search("(Audio:Artist=='Stick')").found,
              (std::vector<std::string>{"/media/stick/gig.mp3"}));

    // A user's own FUSE mount in the home folder is a volume of its own.
    const std::string albums = user.Home() + "/Albums";
    fs::create_directories(albums);
    if (squashfs && RunProgram({"squashfuse", image, albums}).exitStatus == 0) {
        EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "/media/stick", albums}));
        EXPECT_EQ(Search("(Audio:Artist=='*zzz*')").status,
                  "No files found; not indexed yet: " + albums + " — run ostrell index " + albums);
        RunProgram({"umount", albums});
    }
}

TEST(VolumeNamespace, SystemMountsStayOutAndAStickComesAndGoes) {
    if (std::getenv(kInside) != nullptr) {
        InsideTheNamespace();
        return;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace and mounts need root";
    }
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string filter = std::string("--gtest_filter=") +
                               testing::UnitTest::GetInstance()->current_test_suite()->name() +
                               "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    test_support::RunOptions options;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.push_back(std::string(kInside) + "=1");
    options.environment = environment;
    const test_support::RunResult probe =
        RunProgram({"unshare", "-m", "--propagation", "private", "true"});
    if (probe.exitStatus != 0) {
        GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    }
    const test_support::RunResult inside =
        RunProgram({"unshare", "-m", "--propagation", "private", self, filter}, options);
    EXPECT_EQ(inside.exitStatus, 0) << inside.out << inside.err;
    if (inside.out.find("[  SKIPPED ] 1 test") != std::string::npos) {
        GTEST_SKIP() << inside.out;
    }
    EXPECT_NE(inside.out.find("[  PASSED  ] 1 test"), std::string::npos) << inside.out;
}

}  // namespace
