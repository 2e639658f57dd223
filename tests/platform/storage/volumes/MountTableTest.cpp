// Volumes: the mounts that hold user files, VESKAL_VOLUMES, ids, names and capabilities.
#include "platform/storage/volumes/MountTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/storage/volumes/VolumeRoster.h"

using namespace storage_test;

// Feeds the parser lines in the mountinfo layout: mount point and per-mount options stand before
// the lone dash, file system type, source and super block options after it. The number of optional
// fields before the dash varies, none on the first line and two on the third, so the dash has to
// be searched for and cannot be counted to.
TEST(MountTable, ParsesMountInfoLinesWithEscapesAndOptionalFields) {
    const std::string text =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "40 28 8:17 / /media/My\\040Music ro,nosuid master:3 shared:9 - vfat /dev/sdb1 rw\n"
        "41 28 8:18 / /mnt/late rw - ext4 /dev/sdb2 ro,errors=remount-ro\n"
        "garbage line\n"
        "42 28 0:40 / /run/media/u/STICK rw - exfat /dev/sdc1 rw";
    const std::vector<mounts::MountEntry> entries = mounts::ParseMountInfo(text);
    // Six lines give five entries: the garbage line is dropped without ending the parse, so
    // entries[4] is the sixth line, which also lacks a final newline.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].fsType, "proc");
    EXPECT_EQ(entries[1].mountPoint, "/");
    EXPECT_EQ(entries[1].source, "/dev/vda");
    EXPECT_FALSE(entries[1].readOnly);
    // A space in a path is written as the octal escape \040 and has to be decoded, or the path
    // would not name the real directory.
    EXPECT_EQ(entries[2].mountPoint, "/media/My Music");
    EXPECT_EQ(entries[2].fsType, "vfat");
    EXPECT_TRUE(entries[2].readOnly);  // per-mount option
    EXPECT_TRUE(entries[3].readOnly);  // super block option
    EXPECT_EQ(entries[4].mountPoint, "/run/media/u/STICK");
}

TEST(MountTable, RosterOfTheSystemListsTheRootAndNoPseudoFileSystems) {
    IsolatedHome home;
    // The variable must be gone for the roster to come from the system's mounts. It is cleared
    // after IsolatedHome is built, so that nothing set up there can bring it back.
    unsetenv("VESKAL_VOLUMES");
    const std::vector<BVolume> volumes = RosterVolumes();
    ASSERT_FALSE(volumes.empty());
    bool root = false;
    for (const BVolume& volume : volumes) {
        // rfind with position 0 looks at the start of the path alone, so a result of 0 means that
        // the root begins with /proc.
        EXPECT_NE(volume.RootPath().rfind("/proc", 0), 0u) << volume.RootPath();
        EXPECT_NE(volume.RootPath().rfind("/sys", 0), 0u) << volume.RootPath();
        EXPECT_TRUE(volume.KnowsQuery());
        if (volume.RootPath() == "/") {
            root = true;
            char name[B_FILE_NAME_LENGTH];
            ASSERT_EQ(volume.GetName(name), B_OK);
            EXPECT_STRNE(name, "");
        }
    }
    EXPECT_TRUE(root);
}

// Listed directories are volumes whether or not they are mount points, so two on the same file
// system need ids of their own and cannot share the device number that the system gives both.
TEST(MountTable, ListedDirectoriesAreTheVolumesInTheirOrder) {
    TempDir a;
    TempDir b;
    const std::string second = b / "Music Two";
    mkdir(second.c_str(), 0755);
    // Both on one file system, the second written with a trailing slash and a dot.
    IsolatedHome home({a.Path(), second + "/./", "", a.Path()});
    const std::vector<BVolume> volumes = RosterVolumes();
    // Four listed entries give two volumes: the empty one is skipped, and the repeated first
    // directory keeps its first place.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].RootPath(), a.Path());
    EXPECT_EQ(volumes[1].RootPath(), second);
    EXPECT_EQ(volumes[1].Name(), "Music Two");
    EXPECT_NE(volumes[0].Device(), volumes[1].Device());
    EXPECT_TRUE(volumes[0].KnowsAttr());  // /tmp takes user xattrs here
    EXPECT_TRUE(volumes[0].KnowsMime());
    EXPECT_FALSE(volumes[0].IsReadOnly());

    // The id is the same whenever the same directory is listed, and finds the volume again.
    IsolatedHome reordered({second, a.Path()});
    // With the list turned round the first directory moves from index 0 to 1 and keeps its id, so
    // ids do not depend on the position.
    const std::vector<BVolume> again = RosterVolumes();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].Device(), volumes[0].Device());
    BVolume byId(volumes[1].Device());
    EXPECT_EQ(byId.InitCheck(), B_OK);
    EXPECT_EQ(byId.RootPath(), second);
    // An id that no listed volume has still gives an object; InitCheck is where the caller learns
    // that it is unusable.
    EXPECT_EQ(BVolume(12345).InitCheck(), B_BAD_VALUE);
}

// Reading past the end keeps failing, so a loop that stops at an error does not start over by
// accident. Rewind makes the first volume available again.
TEST(MountTable, RosterEndsWithAnError) {
    TempDir a;
    IsolatedHome home({a.Path()});
    BVolumeRoster roster;
    BVolume volume;
    EXPECT_EQ(roster.GetNextVolume(&volume), B_OK);
    EXPECT_NE(roster.GetNextVolume(&volume), B_OK);
    EXPECT_NE(roster.GetNextVolume(&volume), B_OK);
    roster.Rewind();
    EXPECT_EQ(roster.GetNextVolume(&volume), B_OK);
}

TEST(MountTable, CapabilitiesFollowTheFileSystem) {
    LoopMount ramfs("ramfs", "");
    LoopMount tmpfs("tmpfs", "size=256k");
    if (!ramfs.Mounted() || !tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting refused";
    }
    IsolatedHome home({ramfs.Path(), tmpfs.Path()});
    std::vector<BVolume> volumes = RosterVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    // No user xattrs on ramfs: no attributes, no file types, but queries all the same.
    EXPECT_FALSE(volumes[0].KnowsAttr());
    EXPECT_FALSE(volumes[0].KnowsMime());
    EXPECT_TRUE(volumes[0].KnowsQuery());
    EXPECT_TRUE(volumes[1].KnowsAttr());
    EXPECT_FALSE(volumes[1].IsReadOnly());

    // Turned read-only between one enumeration and the next: attribute writes fail, its
    // store (in the data home) still takes entries and answers queries.
    WriteFile(tmpfs / "song.mp3", "");
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volumes[1], &store), B_OK);
    ASSERT_EQ(store->PutFile({tmpfs / "song.mp3", 0, 0, {}}), B_OK);
    ASSERT_TRUE(tmpfs.MakeReadOnly());
    BNode node((tmpfs / "song.mp3").c_str());
    EXPECT_EQ(node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "a", 2), B_READ_ONLY_DEVICE);
    ASSERT_EQ(store->PutFile({tmpfs / "song.mp3", 0, 0, {{"Audio:Artist", B_STRING_TYPE, "a"}}}),
              B_OK);
    BQuery query;
    EXPECT_EQ(query.SetVolume(&volumes[1]), B_OK);
    EXPECT_EQ(query.SetPredicate("(name=='song.mp3')"), B_OK);
    EXPECT_EQ(query.Fetch(), B_OK);
    entry_ref ref;
    EXPECT_EQ(query.GetNextRef(&ref), B_OK);
    volumes = RosterVolumes();
    EXPECT_TRUE(volumes[1].IsReadOnly());
}

// A folder indexed as part of the mount that holds it is found when VESKAL_VOLUMES names the
// folder alone: its searches read the mount's store, and keep the files below the folder.
TEST(MountTable, AListedFolderWithoutAStoreOfItsOwnReadsItsMountsStore) {
    IsolatedHome home;
    home.Unset("VESKAL_VOLUMES");
    const std::string beside = home.Home() + "/beside.mp3";
    BVolume mount;
    ASSERT_EQ(VolumeOfPath(home.Home().c_str(), &mount), B_OK);
    const std::string music = home.Home() + "/Music";
    const std::string musical = home.Home() + "/Musical";
    mkdir(music.c_str(), 0755);
    mkdir(musical.c_str(), 0755);
    WriteFile(music + "/in.mp3", "");
    WriteFile(musical + "/out.mp3", "");
    WriteFile(beside, "");
    {
        std::unique_ptr<IndexStore> store;
        ASSERT_EQ(IndexStore::Open(mount, &store), B_OK);
        for (const std::string& path : {music + "/in.mp3", musical + "/out.mp3", beside}) {
            ASSERT_EQ(store->PutFile({path, 0, 0, {}}), B_OK);
        }
    }
    home.SetVolumes({music});
    const std::vector<BVolume> volumes = RosterVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(IndexStore::AnsweringRoot(volumes[0]), mount.RootPath());
    EXPECT_TRUE(IndexStore::Answers(volumes[0]));
    BQuery query;
    ASSERT_EQ(query.SetVolume(&volumes[0]), B_OK);
    ASSERT_EQ(query.SetPredicate("(name=='*.mp3')"), B_OK);
    ASSERT_EQ(query.Fetch(), B_OK);
    std::vector<std::string> found;
    entry_ref ref;
    while (query.GetNextRef(&ref) == B_OK) {
        found.push_back(ref.Path());
        EXPECT_EQ(ref.device, volumes[0].Device());
    }
    EXPECT_EQ(found, std::vector<std::string>{music + "/in.mp3"});
    index_info info;
    EXPECT_EQ(fs_stat_index(volumes[0].Device(), "name", &info), B_OK);

    // Indexed with the variable set, the folder has a store of its own, read from then on.
    {
        std::unique_ptr<IndexStore> own;
        ASSERT_EQ(IndexStore::Open(volumes[0], &own), B_OK);
    }
    EXPECT_EQ(IndexStore::AnsweringRoot(volumes[0]), music);
}
