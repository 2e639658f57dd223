// BFile and BDirectory: the open modes, appending writes, creating and emptying, and the
// failures a user meets (missing directory, no permission, a full disk).
#include "platform/storage/files/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Directory.h"
#include "platform/support/Errors.h"

using namespace storage_test;

// Checks opening, reading, writing and creating files, and asking a directory about its contents.
// Objects report a failed open through InitCheck, while Read, Write and Seek return either a count
// or position or a status in the same value. Results are compared with what a separate read of the
// path finds, so a write has to reach the file and not just the object. Conditions that need
// another user or a full disk are made with AsNobody and a small mounted file system.
TEST(File, OpenModesOfTheSettingsFile) {
    TempDir dir;
    const std::string path = dir / "Orvane.MP3veskal";
    BFile missing(path.c_str(), B_READ_ONLY);
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);

    BFile writer(path.c_str(), 0x601);  // write-only, create, erase
    ASSERT_EQ(writer.InitCheck(), B_OK);
    EXPECT_TRUE(writer.IsWritable());
    EXPECT_FALSE(writer.IsReadable());
    EXPECT_EQ(writer.Write("record", 6), 6);
    char buffer[8];
    // Asking for the wrong direction gives B_NOT_ALLOWED from the call itself; the object stays
    // usable and InitCheck is not involved.
    EXPECT_EQ(writer.Read(buffer, 8), B_NOT_ALLOWED);

    BFile reader(path.c_str(), B_READ_ONLY);
    ASSERT_EQ(reader.InitCheck(), B_OK);
    // Eight bytes are asked for and six are there, so a short count marks the end of the data and
    // is no error.
    EXPECT_EQ(reader.Read(buffer, 8), 6);
    EXPECT_EQ(reader.Write("x", 1), B_NOT_ALLOWED);
    off_t size = 0;
    EXPECT_EQ(reader.GetSize(&size), B_OK);
    EXPECT_EQ(size, 6);

    BFile again(path.c_str(), 0x601);  // erases the old record
    ASSERT_EQ(again.InitCheck(), B_OK);
    EXPECT_EQ(ReadFile(path), "");

    // A folder can be opened for reading on Linux, so BFile has to refuse it by itself.
    BFile directory(dir.Path().c_str(), B_READ_ONLY);
    EXPECT_EQ(directory.InitCheck(), B_IS_A_DIRECTORY);
    BFile exclusive(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    EXPECT_EQ(exclusive.InitCheck(), B_FILE_EXISTS);
}

TEST(File, SeekToTheEndAppends) {
    TempDir dir;
    const std::string path = dir / "list";
    WriteFile(path, "first\n");
    BFile file(path.c_str(), B_READ_WRITE);
    ASSERT_EQ(file.InitCheck(), B_OK);
    // The six bytes of "first\n" put the end at 6, and seven more move the position to 13. Then 1
    // from the start plus 2 gives 3, and going back 100 from there would be negative, which is
    // refused.
    EXPECT_EQ(file.Seek(0, SEEK_FROM_END), 6);
    EXPECT_EQ(file.Write("second\n", 7), 7);
    EXPECT_EQ(file.Position(), 13);
    EXPECT_EQ(file.Seek(1, SEEK_FROM_START), 1);
    EXPECT_EQ(file.Seek(2, SEEK_FROM_CURRENT), 3);
    EXPECT_EQ(file.Seek(-100, SEEK_FROM_CURRENT), B_BAD_VALUE);
    EXPECT_EQ(ReadFile(path), "first\nsecond\n");
    BFile unset;
    EXPECT_EQ(unset.Write("x", 1), B_NO_INIT);
    EXPECT_EQ(unset.Seek(0, SEEK_FROM_END), B_NO_INIT);
}

TEST(File, WriteOnAFullFileSystemGivesTheCountThenAStatus) {
    LoopMount tmpfs("tmpfs", "size=64k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting refused";
    }
    BFile file((tmpfs / "playlist").c_str(), 0x601);
    ASSERT_EQ(file.InitCheck(), B_OK);
    // The chunk of 100000 bytes is larger than the 65536 that the file system holds, so the first
    // write must stop partway.
    const std::string chunk(100000, 'p');
    const ssize_t first = file.Write(chunk.data(), chunk.size());
    EXPECT_GT(first, 0);
    EXPECT_LT(first, ssize_t(chunk.size()));
    // The partial write reports only its count; the reason appears on the next write, so a caller
    // has to compare the count with what it asked for.
    EXPECT_EQ(file.Write("\n", 1), B_DEVICE_FULL);
}

TEST(Directory, ContainsTellsTheNodeKindsAndFollowsNoLink) {
    TempDir dir;
    WriteFile(dir / "SoundPlay playlist", "");
    mkdir((dir / "CL-Amp playlist").c_str(), 0755);
    symlink("/nonexistent", (dir / "error").c_str());
    BDirectory desktop(dir.Path().c_str());
    ASSERT_EQ(desktop.InitCheck(), B_OK);
    struct Case {
        const char* name;
        int32 kinds;
        bool contained;
    };
    // The kind is that of the name itself: a link matches B_SYMLINK_NODE and not B_FILE_NODE,
    // wherever it points. An empty name must not match the directory itself.
    const Case cases[] = {
        {"SoundPlay playlist", B_ANY_NODE, true},
        {"SoundPlay playlist", B_FILE_NODE, true},
        {"SoundPlay playlist", B_DIRECTORY_NODE, false},
        {"CL-Amp playlist", B_ANY_NODE, true},
        {"CL-Amp playlist", B_FILE_NODE, false},
        {"error", B_ANY_NODE, true},  // a dangling link takes the name too
        {"error", B_SYMLINK_NODE, true},
        {"error", B_FILE_NODE, false},
        {"SoundPlay playlist 2", B_ANY_NODE, false},
        {"", B_ANY_NODE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop.Contains(c.name, c.kinds), c.contained) << c.name << " " << c.kinds;
    }
    BDirectory missing((dir / "no such").c_str());
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
    // A directory that failed to open answers false here, so only InitCheck tells "not in it" from
    // "no such directory".
    EXPECT_FALSE(missing.Contains("SoundPlay playlist"));
    BDirectory notDirectory((dir / "SoundPlay playlist").c_str());
    EXPECT_EQ(notDirectory.InitCheck(), B_NOT_A_DIRECTORY);
}

TEST(Directory, CreateFileMakesOrEmptiesTheFileOpenForWriting) {
    TempDir dir;
    BDirectory settings(dir.Path().c_str());
    BFile file;
    // The last argument decides about an existing file: false empties and opens it, true fails
    // with B_FILE_EXISTS.
    ASSERT_EQ(settings.CreateFile("Orvane.MP3veskal.Query", &file, false), B_OK);
    EXPECT_TRUE(file.IsWritable());
    EXPECT_EQ(file.Write("old", 3), 3);
    // The length 2 counts the letter and its terminating NUL.
    ASSERT_EQ(file.WriteAttr("_trk/qrystr", B_STRING_TYPE, 0, "a", 2), 2);
    file.Unset();

    BFile second;
    ASSERT_EQ(settings.CreateFile("Orvane.MP3veskal.Query", &second, false), B_OK);
    EXPECT_EQ(ReadFile(dir / "Orvane.MP3veskal.Query"), "");
    // Emptying the data keeps the attributes, which the caller then writes over.
    attr_info info;
    EXPECT_EQ(second.GetAttrInfo("_trk/qrystr", &info), B_OK);
    EXPECT_EQ(second.NodePath(), dir / "Orvane.MP3veskal.Query");

    BFile third;
    EXPECT_EQ(settings.CreateFile("Orvane.MP3veskal.Query", &third, true), B_FILE_EXISTS);
    const std::string odd = "name with\nnewline, 'quotes' and \xff\xfe bytes";
    EXPECT_EQ(settings.CreateFile(odd.c_str(), &third, false), B_OK);
    EXPECT_EQ(third.NodePath(), dir / odd);

    BDirectory missing((dir / "gone").c_str());
    EXPECT_EQ(missing.CreateFile("x", &third, false), B_ENTRY_NOT_FOUND);
    // The object still held the oddly named file from before. A failed CreateFile must drop it, or
    // later writes would land in the wrong file.
    EXPECT_EQ(third.InitCheck(), B_NO_INIT);
}

namespace {

// Returns 0 only for B_PERMISSION_DENIED, so a create that works or fails for another reason
// counts as a failure.
int CreateAsNobody(const std::string& directory) {
    BDirectory dir(directory.c_str());
    BFile file;
    return dir.CreateFile("SoundPlay playlist", &file, false) == B_PERMISSION_DENIED ? 0 : 1;
}

int OpenAsNobody(const std::string& path) {
    BFile file(path.c_str(), B_READ_ONLY);
    return file.InitCheck() == B_PERMISSION_DENIED ? 0 : 1;
}

}  // namespace

TEST(Directory, WithoutPermissionCreatingAndOpeningFail) {
    TempDir dir;
    // The outer folder is opened to all users so that the refusals come from the locked folder and
    // the secret file, not from the way to them.
    chmod(dir.Path().c_str(), 0755);
    const std::string locked = dir / "Desktop";
    // Mode 0555 lets anyone enter and list the folder but not add names to it.
    mkdir(locked.c_str(), 0555);
    WriteFile(dir / "secret", "s");
    chmod((dir / "secret").c_str(), 0600);
    EXPECT_EQ(AsNobody(CreateAsNobody, locked), 0);
    EXPECT_EQ(AsNobody(OpenAsNobody, dir / "secret"), 0);
}
