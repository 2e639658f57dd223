// BEntry, BPath and entry_ref: entries named without following links, references that come
// back to the same path, and names of any bytes.
#include "platform/storage/files/Entry.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Path.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/support/Errors.h"

using namespace storage_test;

// Checks the round trip between a path, an entry and a reference, and the normal form that paths
// are brought to. An entry is set from a path or a reference, hands out a reference with GetRef,
// and a BPath is then built from either to compare the text. Failures have to show twice, as a
// status and as a null path, so that no caller can go on with half a result. The trees are real
// temporary folders, because links, inode numbers and length limits come from the file system.
TEST(Entry, NamesTheLinkNotItsTarget) {
    TempDir dir;
    mkdir((dir / "music").c_str(), 0755);
    WriteFile(dir / "music/song.mp3", "");
    symlink("music/song.mp3", (dir / "link.mp3").c_str());
    symlink("nowhere", (dir / "dangling").c_str());

    BEntry link((dir / "link.mp3").c_str());
    ASSERT_EQ(link.InitCheck(), B_OK);
    BPath path;
    ASSERT_EQ(link.GetPath(&path), B_OK);
    EXPECT_STREQ(path.Path(), (dir / "link.mp3").c_str());
    EXPECT_STREQ(path.Leaf(), "link.mp3");

    BEntry followed((dir / "link.mp3").c_str(), true);
    ASSERT_EQ(followed.GetPath(&path), B_OK);
    EXPECT_STREQ(path.Path(), (dir / "music/song.mp3").c_str());

    // A dangling link is an entry in its folder, so it counts as found; only a name that is not
    // there, or whose parent is not, fails.
    EXPECT_EQ(BEntry((dir / "dangling").c_str()).InitCheck(), B_OK);
    EXPECT_EQ(BEntry((dir / "missing").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(BEntry((dir / "missing/x").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST(Entry, ReferenceResolvesToTheSamePath) {
    TempDir dir;
    // The temporary folder is handed to the isolated home so that it is the volume root that the
    // device of each reference leads back to below.
    IsolatedHome home({dir.Path()});
    // File names are bytes, not text: quotes, a line feed and bytes that are not valid UTF-8 must
    // come back unchanged from every step.
    const std::string names[] = {
        "plain.mp3",     "with space.mp3",        "it's \"quoted\".mp3",
        "new\nline.mp3", "bad \xff\xfe utf8.mp3", "ünïcödé.mp3",
    };
    for (const std::string& name : names) {
        WriteFile(dir / name, "");
        BEntry entry((dir / name).c_str());
        ASSERT_EQ(entry.InitCheck(), B_OK) << name;
        entry_ref ref;
        ASSERT_EQ(entry.GetRef(&ref), B_OK);
        EXPECT_EQ(ref.name, name);
        EXPECT_EQ(ref.directory_path, dir.Path());
        // The listed volume that holds the entry (the files layer asks the volumes above it).
        EXPECT_EQ(BVolume(ref.device).RootPath(), dir.Path()) << name;
        struct stat info {};
        stat(dir.Path().c_str(), &info);
        // The directory number of a reference is the inode of the folder that holds the entry, not
        // of the file itself.
        EXPECT_EQ(ref.directory, info.st_ino);

        BEntry back;
        ASSERT_EQ(back.SetTo(&ref), B_OK);
        BPath path(&back);
        EXPECT_EQ(std::string(path.Path()), dir / name);
        EXPECT_EQ(BPath(&ref).Path(), path.Path() ? std::string(path.Path()) : "");
        std::string leaf;
        EXPECT_EQ(back.GetName(&leaf), B_OK);
        EXPECT_EQ(leaf, name);
    }
    // A reference to a file that has gone since.
    entry_ref gone(1, 1, "gone.mp3", dir.Path());
    BEntry entry;
    EXPECT_EQ(entry.SetTo(&gone), B_ENTRY_NOT_FOUND);
    // The cast picks the overload for references, since a bare nullptr could also mean a path.
    EXPECT_EQ(entry.SetTo(static_cast<const entry_ref*>(nullptr)), B_BAD_VALUE);
}

TEST(Entry, ReferenceIsCheckedWithoutFollowingLinks) {
    TempDir dir;
    IsolatedHome home({dir.Path()});
    mkdir((dir / "music").c_str(), 0755);
    WriteFile(dir / "music/song.mp3", "");
    symlink("song.mp3", (dir / "music/link.mp3").c_str());
    symlink("nowhere", (dir / "music/dangling.mp3").c_str());
    const std::string music = dir / "music";
    struct stat info {};
    ASSERT_EQ(stat(music.c_str(), &info), 0);
    entry_ref folder;
    ASSERT_EQ(BEntry(music.c_str()).GetRef(&folder), B_OK);
    // The device comes from a reference to the folder itself, so the cases below carry the same
    // number that GetRef gives.
    const dev_t device = folder.device;
    ASSERT_NE(device, dev_t(-1));

    struct Case {
        entry_ref ref;
        status_t status;
        std::string path;  // what the entry names when it is there
    };
    // The first five cases differ only in name or folder: links count as present whether or not
    // their target exists, a file used as a folder gives B_NOT_A_DIRECTORY, and an absent name or
    // folder gives B_ENTRY_NOT_FOUND.
    const Case cases[] = {
        {{device, info.st_ino, "song.mp3", music}, B_OK, music + "/song.mp3"},
        {{device, info.st_ino, "link.mp3", music}, B_OK, music + "/link.mp3"},
        {{device, info.st_ino, "dangling.mp3", music}, B_OK, music + "/dangling.mp3"},
        {{device, info.st_ino, "gone.mp3", music}, B_ENTRY_NOT_FOUND, ""},
        {{device, info.st_ino, "x", music + "/song.mp3"}, B_NOT_A_DIRECTORY, ""},
        {{device, info.st_ino, "x", dir / "nowhere"}, B_ENTRY_NOT_FOUND, ""},
        // Neither the volume nor the folder known: both are found.
        {{dev_t(-1), 0, "song.mp3", music}, B_OK, music + "/song.mp3"},
        // A folder written with dots and doubled slashes names the same file.
        {{device, info.st_ino, "song.mp3", dir / "music/../music/."}, B_OK, music + "/song.mp3"},
        {{device, info.st_ino, "song.mp3", dir.Path() + "//music"}, B_OK, music + "/song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref.directory_path + " / " + c.ref.name);
        BEntry entry;
        ASSERT_EQ(entry.SetTo(&c.ref), c.status);
        EXPECT_EQ(entry.InitCheck(), c.status);
        BPath path(&entry);
        if (c.status != B_OK) {
            EXPECT_EQ(path.Path(), nullptr);
            continue;
        }
        ASSERT_NE(path.Path(), nullptr);
        EXPECT_EQ(std::string(path.Path()), c.path);
        // The reference read back must be complete and normal whatever went in: a case with device
        // -1 and directory 0 returns the real numbers, and a folder with dots returns the plain
        // path.
        entry_ref back;
        ASSERT_EQ(entry.GetRef(&back), B_OK);
        EXPECT_EQ(back.device, device);
        EXPECT_EQ(back.directory, info.st_ino);
        EXPECT_EQ(back.Path(), c.path);
    }
}

TEST(Path, BuildsAbsoluteNormalPaths) {
    struct Case {
        const char* path;
        const char* leaf;
        const char* result;  // null: no path
    };
    // Normalizing drops doubled slashes, single dots and a slash at the end, and ".." takes away
    // the component before it. A leaf must be relative, so "/a" with "/b" gives no path instead of
    // "/b" or "/a/b".
    const Case cases[] = {
        {"/boot/x/", nullptr, "/boot/x"},
        {"/a//b/./c/", nullptr, "/a/b/c"},
        {"/a/b/..", nullptr, "/a"},
        {"/a", "b c", "/a/b c"},
        {"/", "etc", "/etc"},
        {"/a", "/b", nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        BPath path(c.path, c.leaf);
        if (c.result == nullptr) {
            EXPECT_NE(path.InitCheck(), B_OK) << c.path;
            EXPECT_EQ(path.Path(), nullptr);
        } else {
            ASSERT_EQ(path.InitCheck(), B_OK) << c.path;
            EXPECT_STREQ(path.Path(), c.result);
        }
    }
    BPath path("/a");
    ASSERT_EQ(path.Append("b"), B_OK);
    EXPECT_STREQ(path.Path(), "/a/b");
    EXPECT_STREQ(path.Leaf(), "b");
    BPath none(static_cast<const BEntry*>(nullptr));
    EXPECT_EQ(none.Path(), nullptr);
    // An entry that was never set has no path to give, which must end in a null path just like a
    // null entry.
    BEntry unset;
    BPath fromUnset(&unset);
    EXPECT_EQ(fromUnset.Path(), nullptr);
}

TEST(Path, LongPathsGiveAStatusNotATruncatedPath) {
    TempDir dir;
    // Build a real tree deeper than PATH_MAX, one directory at a time.
    std::string path = dir.Path();
    const std::string component(200, 'd');
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // Each round adds 201 bytes, a slash and 200 letters. The steps use relative names because the
    // kernel refuses a single path argument longer than PATH_MAX.
    while (path.size() < PATH_MAX + 300) {
        ASSERT_EQ(mkdir(component.c_str(), 0755), 0);
        ASSERT_EQ(chdir(component.c_str()), 0);
        path += "/" + component;
    }
    // The working directory belongs to the whole process, so it must not stay inside the deep
    // temporary tree.
    chdir("/");
    BEntry deep(path.c_str());
    EXPECT_NE(deep.InitCheck(), B_OK);
    BPath text(path.c_str());
    EXPECT_EQ(text.InitCheck(), B_NAME_TOO_LONG);
    EXPECT_EQ(text.Path(), nullptr);
    // Just under the limit works.
    const std::string under = dir.Path() + "/" + std::string(200, 'd') + "/f";
    WriteFile(under, "");
    EXPECT_EQ(BEntry(under.c_str()).InitCheck(), B_OK);
}

namespace {

// Returns 0 when the path is exactly folder plus name, 1 otherwise, which the caller compares with
// 0.
int ResolveAsNobody(const std::string& directory) {
    entry_ref ref(1, 1, "song.mp3", directory);
    BPath path(&ref);
    return path.Path() != nullptr && std::string(path.Path()) == directory + "/song.mp3" ? 0 : 1;
}

}  // namespace

TEST(Entry, ReferenceResolvesWithoutPrivileges) {
    TempDir dir;
    const std::string locked = dir / "locked";
    // Mode 0700 shuts out everyone but the owner, and song.mp3 is never created. The path must
    // therefore come from the text of the reference, without a lookup in the folder succeeding.
    mkdir(locked.c_str(), 0700);
    EXPECT_EQ(AsNobody(ResolveAsNobody, locked), 0);
}
