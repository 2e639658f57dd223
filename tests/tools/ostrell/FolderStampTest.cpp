// Folder stamps through real runs: `ostrell index` stamps the folders it reads, and a search
// answers the files of a folder that is still as it was read without reading it, and never a
// file that has gone from it since, whatever happened to the file or its folder.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "platform/storage/query/HitCursor.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"

namespace {

using fixtures::RunResult;
using fixtures::TaggedMp3;
using fixtures::WriteFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

int64 Nanoseconds(const struct timespec& t) {
    return int64{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64 Now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// A folder mounted over another (a bind of a folder, or a new tmpfs), undone when it goes.
class MountOver {
public:
    MountOver(const std::string& source, const std::string& target, bool tmpfs) : target_(target) {
        made_ = tmpfs ? ::mount("tmpfs", target.c_str(), "tmpfs", 0, nullptr) == 0
                      : ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~MountOver() {
        if (made_) {
            ::umount2(target_.c_str(), MNT_DETACH);
        }
    }
    MountOver(const MountOver&) = delete;
    MountOver& operator=(const MountOver&) = delete;
    bool Made() const { return made_; }

private:
    std::string target_;
    bool made_ = false;
};

class FolderStampTest : public ::testing::Test {
protected:
    std::string Music(const std::string& relative = "") const {
        return user_.Volume("music") + (relative.empty() ? "" : "/" + relative);
    }
    void Song(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(Music(relative)).parent_path());
        WriteFile(Music(relative), TaggedMp3({{"TPE1", relative}}));
    }
    // Songs s1.mp3 and s2.mp3 in each folder.
    void Albums(const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) {
            Song(folder + "/s1.mp3");
            Song(folder + "/s2.mp3");
        }
    }
    // Waits until every folder's change time is more than a second old, as an index run
    // stamps only such folders.
    void AwaitSettled() {
        int64 newest = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Music())) {
            struct stat info {};
            if (lstat(entry.path().c_str(), &info) == 0) {
                newest = std::max(newest, Nanoseconds(info.st_ctim));
            }
        }
        while (Now() < newest + 1100000000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void Index() {
        const RunResult run = fixtures::RunProgram({fixtures::OstrellProgram(), "index", Music()});
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    }
    // The inode of the volume's store image, 0 when there is none: an image written anew
    // is a new file put in the old one's place.
    ino_t ImageInode() const {
        for (const auto& entry : std::filesystem::directory_iterator(user_.Data() + "/mp3veskal")) {
            struct stat info {};
            if (entry.path().string().ends_with(".sqlite.snapshot") &&
                lstat(entry.path().c_str(), &info) == 0) {
                return info.st_ino;
            }
        }
        return 0;
    }
    std::vector<std::string> StampedFolders() {
        BVolume volume;
        EXPECT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::OpenExisting(volume, &store), B_OK);
        std::vector<FolderStamp> stamps;
        EXPECT_EQ(store->ListFolderStamps(&stamps), B_OK);
        std::vector<std::string> folders;
        for (const FolderStamp& stamp : stamps) {
            folders.push_back(stamp.path == Music() ? "." : stamp.path.substr(Music().size() + 1));
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }
    // The songs a search in this process answers (relative paths), and how many folders its
    // check read.
    std::vector<std::string> Search(uint64_t* foldersRead = nullptr) {
        BVolume volume;
        EXPECT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        const uint64_t before = HitCheckFoldersRead();
        BQuery query;
        EXPECT_EQ(query.SetVolume(&volume), B_OK);
        EXPECT_EQ(query.SetPredicate("(name=='*.mp3')"), B_OK);
        EXPECT_EQ(query.Fetch(), B_OK);
        std::vector<std::string> paths;
        entry_ref ref;
        while (query.GetNextRef(&ref) == B_OK) {
            paths.push_back(ref.Path().substr(Music().size() + 1));
        }
        if (foldersRead != nullptr) {
            *foldersRead = HitCheckFoldersRead() - before;
        }
        return paths;
    }
    // The songs veskal-query answers, run with that prefix (another user, say).
    std::vector<std::string> SearchAs(const std::vector<std::string>& prefix, RunResult* run) {
        std::vector<std::string> argv = prefix;
        for (const char* word : {"--print", "--predicate", "(name=='*.mp3')"}) {
            argv.insert(argv.end(), word);
        }
        argv.insert(argv.begin() + std::ptrdiff_t(prefix.size()), fixtures::VeskalQueryProgram());
        *run = fixtures::RunProgram(argv);
        std::vector<std::string> paths;
        std::istringstream out(run->out);
        for (std::string line; std::getline(out, line);) {
            paths.push_back(line.substr(Music().size() + 1));
        }
        return paths;
    }

    fixtures::IsolatedUser user_;
};

TEST_F(FolderStampTest, UnchangedFoldersAreAnsweredWithoutReadingThem) {
    Albums({"A", "B", "B/C"});
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "A", "B", "B/C"));
    uint64_t read = 0;
    EXPECT_THAT(Search(&read), ElementsAre("A/s1.mp3", "A/s2.mp3", "B/C/s1.mp3", "B/C/s2.mp3",
                                           "B/s1.mp3", "B/s2.mp3"));
    EXPECT_EQ(read, 0u);
    // A file's contents changed: its folder's entries did not.
    WriteFile(Music("A/s1.mp3"), TaggedMp3({{"TPE1", "Rewritten"}}));
    EXPECT_THAT(Search(&read), ::testing::SizeIs(6));
    EXPECT_EQ(read, 0u);
    // An unchanged run of the index leaves the store as it is.
    ASSERT_NO_FATAL_FAILURE(Index());
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "A", "B", "B/C"));
    // With nothing changed it commits nothing: the image of the store stays the same file.
    const ino_t image = ImageInode();
    ASSERT_NE(image, 0u);
    ASSERT_NO_FATAL_FAILURE(Index());
    EXPECT_EQ(ImageInode(), image);
    // A folder changed since: its stamp is written anew, and the image with it.
    Song("B/s3.mp3");
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    EXPECT_NE(ImageInode(), image);
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "A", "B", "B/C"));
}

TEST_F(FolderStampTest, APutWithoutAReadingDropsItsFoldersStampAndARemovalDoesNot) {
    Albums({"A", "B", "B/C"});
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    // As the watch writes: entries put and removed without a reading of their folders.
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
    ASSERT_EQ(store->PutFile({Music("A/new.mp3"), 1, 0, {}}), B_OK);
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "B", "B/C"));
    ASSERT_EQ(store->RemoveFile(Music("B/s1.mp3")), B_OK);
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "B", "B/C"));
    // A rename puts its entries anew where they go; the source's stamp stays sound.
    ASSERT_EQ(store->RenameTree(Music("B/C/s2.mp3"), Music("B/moved.mp3")), B_OK);
    EXPECT_THAT(StampedFolders(), ElementsAre(".", "B/C"));
}

TEST_F(FolderStampTest, AFileGoneFromAStampedFolderIsNeverAnswered) {
    Albums({"Kept", "Removed", "Renamed", "Replaced", "Swapped"});
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    ASSERT_THAT(StampedFolders(),
                ElementsAre(".", "Kept", "Removed", "Renamed", "Replaced", "Swapped"));
    ASSERT_THAT(Search(), ::testing::SizeIs(10));

    // A folder that changed just before the run is not stamped; one of its files goes later.
    Albums({"Fresh"});
    const int64 made = Now();
    ASSERT_NO_FATAL_FAILURE(Index());
    const bool quick = Now() - made < 1000000000;
    if (quick) {
        // The root changed too, as Fresh was made in it.
        EXPECT_THAT(StampedFolders(),
                    ElementsAre("Kept", "Removed", "Renamed", "Replaced", "Swapped"));
    }

    ASSERT_EQ(unlink(Music("Removed/s1.mp3").c_str()), 0);
    ASSERT_EQ(rename(Music("Renamed/s1.mp3").c_str(), (user_.Root() + "/away.mp3").c_str()), 0);
    // Another file in one's place, under a name the index does not know yet.
    ASSERT_EQ(rename(Music("Replaced/s1.mp3").c_str(), Music("Replaced/new.mp3").c_str()), 0);
    // The folder renamed away and another of its name put in its place, holding s2 alone.
    ASSERT_EQ(rename(Music("Swapped").c_str(), (user_.Root() + "/Swapped").c_str()), 0);
    Song("Swapped/s2.mp3");
    ASSERT_EQ(unlink(Music("Fresh/s1.mp3").c_str()), 0);

    uint64_t read = 0;
    EXPECT_THAT(Search(&read),
                ElementsAre("Fresh/s2.mp3", "Kept/s1.mp3", "Kept/s2.mp3", "Removed/s2.mp3",
                            "Renamed/s2.mp3", "Replaced/s2.mp3", "Swapped/s2.mp3"));
    // The five that changed, not the one that did not.
    EXPECT_EQ(read, 5u);
}

// An access ACL (system.posix_acl_access, as setfacl writes it) that lets everyone but
// `user` read and search: the mode bits alone would let that user in.
bool DenyOneUser(const std::string& folder, uint32_t user) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    constexpr uint32_t kAnyId = UINT32_MAX;
    const Entry entries[] = {{0x01, 7, kAnyId},
                             {0x02, 0, user},
                             {0x04, 5, kAnyId},
                             {0x10, 5, kAnyId},
                             {0x20, 5, kAnyId}};
    std::string value(4, '\0');
    value[0] = 2;  // the format's version, little-endian
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return setxattr(folder.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// A folder searchable by its owner before the run: its stamp then matches, and only the
// right to search it tells. The other user is kept out by the mode bits, or by an ACL entry
// that names it where the bits for others would let it in.
class LockedFolderTest : public FolderStampTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedFolderTest, AFolderThisUserCannotSearchNeverAnswersItsFiles) {
    const bool byAcl = GetParam();
    Albums({"Open", "Locked"});
    user_.OpenToEveryone();
    if (byAcl) {
        if (!DenyOneUser(Music("Locked"), 65534)) {
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        }
    } else {
        ASSERT_EQ(chmod(Music("Locked").c_str(), 0700), 0);
    }
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    ASSERT_THAT(StampedFolders(), ElementsAre(".", "Locked", "Open"));
    // The store readable by the other user too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user_.Data())) {
        lchown(entry.path().c_str(), 65534, 65534);
    }
    RunResult run;
    const std::vector<std::string> answered =
        SearchAs({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, &run);
    if (run.exitStatus == 127 || run.err.find("setpriv") == 0) {
        GTEST_SKIP() << "cannot run as another user: " << run.err;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(answered, ElementsAre("Open/s1.mp3", "Open/s2.mp3"));
    EXPECT_THAT(Search(), ::testing::SizeIs(4));  // its owner's search
}

INSTANTIATE_TEST_SUITE_P(ByModeOrAcl, LockedFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnAclEntry" : "TheModeBits";
                         });

TEST_F(FolderStampTest, AFolderMountedOverIsReadNotTakenForTheStampedOne) {
    Albums({"Album", "Other"});
    ASSERT_EQ(unlink(Music("Other/s2.mp3").c_str()), 0);
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    ASSERT_THAT(StampedFolders(), ElementsAre(".", "Album", "Other"));
    struct Case {
        const char* what;
        bool tmpfs;
        std::vector<std::string> answered;
    };
    for (const Case& mounted : {
             // The same device: another inode.
             Case{"a bind of another folder", false, {"Album/s1.mp3", "Other/s1.mp3"}},
             // Another device, empty.
             Case{"a tmpfs", true, {"Other/s1.mp3"}},
         }) {
        SCOPED_TRACE(mounted.what);
        const MountOver over(Music("Other"), Music("Album"), mounted.tmpfs);
        if (!over.Made()) {
            GTEST_SKIP() << "mounts are refused here";
        }
        EXPECT_THAT(Search(), UnorderedElementsAreArray(mounted.answered));
    }
    EXPECT_THAT(Search(), ::testing::SizeIs(3));
}

TEST_F(FolderStampTest, AStoreFromBeforeStampsIsReadAsBeforeAndStampedByTheNextRun) {
    Albums({"A", "B"});
    AwaitSettled();
    ASSERT_NO_FATAL_FAILURE(Index());
    // The store as a version before stamps left it: no table of them, no image.
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    const std::string file = IndexStore::PathFor(volume);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE folders", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::filesystem::remove(file + ".snapshot");
    ASSERT_EQ(unlink(Music("A/s1.mp3").c_str()), 0);

    EXPECT_THAT(StampedFolders(), ElementsAre());
    uint64_t read = 0;
    EXPECT_THAT(Search(&read), ElementsAre("A/s2.mp3", "B/s1.mp3", "B/s2.mp3"));
    EXPECT_EQ(read, 2u);
    ASSERT_NO_FATAL_FAILURE(Index());
    EXPECT_THAT(StampedFolders(), ::testing::IsSupersetOf({".", "B"}));
}

}  // namespace
