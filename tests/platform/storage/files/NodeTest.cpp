// Attributes as user xattrs: exact round trips, what other tools see, the file system's limits.
#include "platform/storage/files/Node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cstring>

#include "../StorageTestSupport.h"
#include "platform/storage/files/File.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// Checks that attributes written through a node come back with the same name, type and bytes, and
// that they lie in the file system as user xattrs. The type of a non-string value is kept in a
// second xattr beside it, so writes, removals and listings have to keep the pair in step. Outside
// tools and direct getxattr calls look past the class, and mounted file systems bring out the
// limits. Read returns a whole value, or the status in angle brackets such as "<-5>", so a failed
// read shows up in a comparison with the expected bytes.
std::string Read(const BNode& node, const char* name) {
    char buffer[70000];
    const ssize_t count = node.ReadAttr(name, 0, 0, buffer, sizeof buffer);
    return count < 0 ? "<" + std::to_string(count) + ">" : std::string(buffer, size_t(count));
}

}  // namespace

TEST(Node, AttributesRoundTripNameTypeAndBytes) {
    TempDir dir;
    WriteFile(dir / "song.mp3", "data");
    BNode node((dir / "song.mp3").c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    const int32 year = 1994;
    struct Case {
        const char* name;
        type_code type;
        std::string bytes;
    };
    // Lengths are given explicitly because the values hold NUL bytes: "Beat Happening" has 14
    // letters and its terminator makes 15. A string built without the length would stop at the
    // first NUL.
    const Case cases[] = {
        {"Audio:Artist", B_STRING_TYPE, std::string("Beat Happening\0", 15)},
        {"Audio:Year", B_INT32_TYPE, std::string(reinterpret_cast<const char*>(&year), 4)},
        {"BEOS:TYPE", B_MIME_STRING_TYPE, std::string("audio/mpeg\0", 11)},
        {"raw", B_RAW_TYPE, std::string("\0\xff\n\0x", 5)},
        {"empty", B_STRING_TYPE, std::string()},
        {"_trk/qrystr", B_STRING_TYPE, std::string("(name='*')\0", 11)},
        {"name with spaces and 'quotes'", FourCC("abcd"), "v"},
    };
    // The return value is the byte count, so for the empty attribute success is 0.
    for (const Case& c : cases) {
        ASSERT_EQ(node.WriteAttr(c.name, c.type, 0, c.bytes.data(), c.bytes.size()),
                  ssize_t(c.bytes.size()))
            << c.name;
    }
    // A second node on the same file reads everything from the file system and nothing that the
    // writing node may have remembered.
    BNode reopened((dir / "song.mp3").c_str());
    std::vector<std::string> names;
    ASSERT_EQ(reopened.GetAttrNames(&names), B_OK);
    for (const Case& c : cases) {
        attr_info info;
        ASSERT_EQ(reopened.GetAttrInfo(c.name, &info), B_OK) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
        EXPECT_EQ(info.size, off_t(c.bytes.size())) << c.name;
        EXPECT_EQ(Read(reopened, c.name), c.bytes) << c.name;
        EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end()) << c.name;
    }
    // Only the attributes: the type records are not listed, the freedesktop type is.
    EXPECT_EQ(names.size(), std::size(cases) + 1);
    EXPECT_NE(std::find(names.begin(), names.end(), "mime_type"), names.end());

    // Replacing with another type and length leaves no trace of the old value.
    ASSERT_EQ(reopened.WriteAttr("Audio:Year", B_STRING_TYPE, 0, "1994", 4), 4);
    attr_info info;
    ASSERT_EQ(reopened.GetAttrInfo("Audio:Year", &info), B_OK);
    EXPECT_EQ(info.type, B_STRING_TYPE);
    EXPECT_EQ(Read(reopened, "Audio:Year"), "1994");
}

TEST(Node, OtherToolsSeeStringsAsTextAndTheFileType) {
    TempDir dir;
    const std::string path = dir / "list";
    WriteFile(path, "");
    BNode node(path.c_str());
    // The 13 bytes are the letters alone, while the 26 of the file type below include the
    // terminating NUL.
    ASSERT_EQ(node.WriteAttr("Audio:Title", B_STRING_TYPE, 0, "Indian Summer", 13), 13);
    ASSERT_EQ(node.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, "text/x-soundplay-playlist", 26),
              26);
    std::string out;
    // The tool needs the prefix "user." that the class adds to names, and --only-values prints the
    // bare bytes, so the output can be compared whole.
    ASSERT_EQ(RunProgram({"getfattr", "--only-values", "-n", "user.Audio:Title", path}, &out), 0);
    EXPECT_EQ(out, "Indian Summer");
    ASSERT_EQ(RunProgram({"getfattr", "--only-values", "-n", "user.mime_type", path}, &out), 0);
    EXPECT_EQ(out, "text/x-soundplay-playlist");  // without the NUL

    // A value set by another tool reads as a string attribute.
    ASSERT_EQ(RunProgram({"setfattr", "-n", "user.comment", "-v", "hello", path}), 0);
    attr_info info;
    ASSERT_EQ(node.GetAttrInfo("comment", &info), B_OK);
    EXPECT_EQ(info.type, B_STRING_TYPE);
    EXPECT_EQ(Read(node, "comment"), "hello");

    // Removing the file type removes the freedesktop one too.
    ASSERT_EQ(node.RemoveAttr("BEOS:TYPE"), B_OK);
    // With a size of 0 getxattr only asks for the length, so a negative result means that the
    // attribute is gone.
    EXPECT_LT(getxattr(path.c_str(), "user.mime_type", nullptr, 0), 0);
}

TEST(Node, RemovingAnAbsentAttributeIsHarmless) {
    TempDir dir;
    WriteFile(dir / "q", "");
    BNode node((dir / "q").c_str());
    // An absent attribute gives a status of its own, so a caller that only wants it gone can treat
    // this like success.
    EXPECT_EQ(node.RemoveAttr("_trk/viewstate_le"), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(node.WriteAttr("_trk/viewstate_le", B_RAW_TYPE, 0, "xy", 2), 2);
    EXPECT_EQ(node.RemoveAttr("_trk/viewstate_le"), B_OK);
    attr_info info;
    EXPECT_EQ(node.GetAttrInfo("_trk/viewstate_le", &info), B_ENTRY_NOT_FOUND);
    char buffer[4];
    EXPECT_EQ(node.ReadAttr("_trk/viewstate_le", 0, 0, buffer, 4), B_ENTRY_NOT_FOUND);
}

TEST(Node, ReadsPartsAndRefusesWhatCannotBeKeptWhole) {
    TempDir dir;
    WriteFile(dir / "f", "");
    BNode node((dir / "f").c_str());
    ASSERT_EQ(node.WriteAttr("a", B_STRING_TYPE, 0, "abcdef", 6), 6);
    char buffer[8] = {};
    EXPECT_EQ(node.ReadAttr("a", 0, 0, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The value has six bytes, so from offset 4 only "ef" is left: the count is 2 although eight
    // were asked for.
    EXPECT_EQ(node.ReadAttr("a", 0, 4, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    // An xattr is replaced as a whole, so a write that starts at an offset is refused and not
    // merged into the old value.
    EXPECT_EQ(node.WriteAttr("a", B_STRING_TYPE, 2, "x", 1), B_BAD_VALUE);
    // Linux allows 255 bytes for an xattr name. A shortened name could collide with another
    // attribute, so the call fails.
    EXPECT_EQ(node.WriteAttr(std::string(300, 'n').c_str(), B_STRING_TYPE, 0, "x", 1),
              B_NAME_TOO_LONG);
    // Neither refused write may have changed the value that was there.
    EXPECT_EQ(Read(node, "a"), "abcdef");

    BNode unset;
    EXPECT_EQ(unset.WriteAttr("a", B_STRING_TYPE, 0, "x", 1), B_NO_INIT);
    BNode missing((dir / "missing").c_str());
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST(Node, SymbolicLinksAndFifosAreNodesOfTheirOwn) {
    TempDir dir;
    WriteFile(dir / "target", "");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
    BNode link((dir / "link").c_str());
    ASSERT_EQ(link.InitCheck(), B_OK);
    // Linux keeps no user xattrs on links: a status, and the target is not touched.
    EXPECT_LT(link.WriteAttr("x", B_STRING_TYPE, 0, "1", 1), 0);
    // Read from the target directly: had the write followed the link, the attribute would be here.
    EXPECT_LT(getxattr((dir / "target").c_str(), "user.x", nullptr, 0), 0);
    BNode fifo((dir / "fifo.mp3").c_str());  // must not wait for a writer
    ASSERT_EQ(fifo.InitCheck(), B_OK);
    EXPECT_EQ(fifo.WriteAttr("x", B_STRING_TYPE, 0, "1", 1), B_NOT_ALLOWED);  // nor may FIFOs
}

TEST(Node, FileSystemWithoutUserXattrsGivesAStatus) {
    LoopMount ramfs("ramfs", "");
    if (!ramfs.Mounted()) {
        GTEST_SKIP() << "mounting refused";
    }
    WriteFile(ramfs / "song.mp3", "x");
    BNode node((ramfs / "song.mp3").c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    EXPECT_EQ(node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "a", 2), B_UNSUPPORTED);
    std::vector<std::string> names;
    const status_t listed = node.GetAttrNames(&names);
    // File systems differ in how they answer a listing without xattr support; an error and an
    // empty list both tell the caller that there is nothing.
    EXPECT_TRUE(listed == B_UNSUPPORTED || (listed == B_OK && names.empty()));
    char buffer[4];
    EXPECT_LT(node.ReadAttr("Audio:Artist", 0, 0, buffer, 4), 0);
}

TEST(Node, ValueOverTheFileSystemLimitIsRefusedWhole) {
    LoopMount ext4("ext4", "", 8192);
    if (!ext4.Mounted()) {
        GTEST_SKIP() << "cannot mount an ext4 image";
    }
    WriteFile(ext4 / "song.mp3", "x");
    BNode node((ext4 / "song.mp3").c_str());
    const std::string fits(1000, 'c');
    // A value that fits is written first, so that the refusal below can be shown to leave it
    // alone.
    ASSERT_EQ(node.WriteAttr("Audio:Comment", B_STRING_TYPE, 0, fits.data(), fits.size()),
              ssize_t(fits.size()));
    // ext4 keeps all of a file's attributes in one block of 4 KiB.
    const std::string lyric(6000, 'l');
    // 6000 bytes do not fit into 4096, and the value must not be cut to what does.
    EXPECT_EQ(node.WriteAttr("Audio:Lyric", B_STRING_TYPE, 0, lyric.data(), lyric.size()),
              B_ATTR_TOO_LARGE);
    attr_info info;
    // After the refusal there must be no trace of the new attribute, neither a shortened value nor
    // a type without one.
    EXPECT_EQ(node.GetAttrInfo("Audio:Lyric", &info), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(Read(node, "Audio:Comment"), fits);
    const std::string huge(70000, 'h');  // over the kernel's limit on any file system
    // The kernel takes at most 65536 bytes for one value, so 70000 fail before the file system
    // matters; the status is the same, and callers need not tell the two limits apart.
    EXPECT_EQ(node.WriteAttr("big", B_STRING_TYPE, 0, huge.data(), huge.size()), B_ATTR_TOO_LARGE);
}

TEST(Node, FullFileSystemRefusesANewAttributeBlock) {
    LoopMount ext4("ext4", "", 2048);
    if (!ext4.Mounted()) {
        GTEST_SKIP() << "cannot mount an ext4 image";
    }
    WriteFile(ext4 / "song.mp3", "x");
    // Fill every block, reserved ones included (we are root).
    BFile filler((ext4 / "filler").c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    const std::string block(65536, 'f');
    // Large writes fill the space quickly, and a partial count keeps the loop going; it ends at
    // the first write that stores nothing.
    while (filler.Write(block.data(), block.size()) > 0) {
    }
    // Small writes then use up whatever room the large ones could not.
    while (filler.Write(block.data(), 512) > 0) {
    }
    // ext4 may put off allocating blocks until data is written out, so the sync makes the filler
    // really occupy them before the attribute asks for one.
    fsync(filler.Descriptor());
    BNode node((ext4 / "song.mp3").c_str());
    const std::string value(2000, 'v');  // needs a block of its own beside the inode
    EXPECT_EQ(node.WriteAttr("Audio:Comment", B_STRING_TYPE, 0, value.data(), value.size()),
              B_DEVICE_FULL);
}

TEST(Node, ImmutableFileRefusesAttributeWrites) {
    TempDir dir;
    const std::string path = dir / "locked";
    WriteFile(path, "");
    // Setting the flag needs privileges and a file system that supports it, so a refusal skips the
    // test.
    if (RunProgram({"chattr", "+i", path}) != 0) {
        GTEST_SKIP() << "chattr +i refused";
    }
    BNode node(path.c_str());
    const ssize_t written = node.WriteAttr("Audio:Artist", B_STRING_TYPE, 0, "a", 2);
    // The flag is cleared before the result is checked, because an immutable file cannot be
    // deleted and would stay behind in the temporary folder.
    RunProgram({"chattr", "-i", path});
    EXPECT_EQ(written, B_NOT_ALLOWED);
}

TEST(Node, StringWrittenOverATypedValueLeavesNoType) {
    TempDir dir;
    const std::string path = dir / "song.mp3";
    WriteFile(path, "");
    const int32 year = 1994;
    // Opens a new node for every question, so the answer comes from the file and not from what an
    // earlier node remembers. A failed lookup gives 0, which matches neither type tested here.
    const auto typeOf = [&](const char* name) {
        BNode fresh(path.c_str());
        attr_info info;
        return fresh.GetAttrInfo(name, &info) == B_OK ? info.type : type_code(0);
    };

    // The typed value comes from another node of this process after this one listed the names.
    BNode writer(path.c_str());
    std::vector<std::string> names;
    // Listing first gives the node a chance to remember that there is no type record. The record
    // that the other node then adds must still be found and removed when the string is written, or
    // the text would be read as an integer.
    ASSERT_EQ(writer.GetAttrNames(&names), B_OK);
    BNode other(path.c_str());
    ASSERT_EQ(other.WriteAttr("Audio:Year", B_INT32_TYPE, 0, &year, 4), 4);
    ASSERT_EQ(writer.WriteAttr("Audio:Year", B_STRING_TYPE, 0, "1994", 4), 4);
    EXPECT_EQ(typeOf("Audio:Year"), B_STRING_TYPE);

    // A type record that another program set.
    ASSERT_EQ(RunProgram({"setfattr", "-n", "user.Audio:Track", "-v", "0sAAAACQ==", path}), 0);
    // The type record is an xattr of its own, named "user.veskal.type." plus the attribute name.
    // Set from outside, it is unknown to every node of this process.
    ASSERT_EQ(RunProgram({"setfattr", "-n", "user.veskal.type.Audio:Track", "-v", "LONG", path}),
              0);
    BNode later(path.c_str());
    ASSERT_EQ(later.WriteAttr("Audio:Track", B_STRING_TYPE, 0, "9", 1), 1);
    EXPECT_EQ(typeOf("Audio:Track"), B_STRING_TYPE);

    // The node's own writes, one over the other, in both orders.
    ASSERT_EQ(writer.WriteAttr("Audio:Rating", B_INT32_TYPE, 0, &year, 4), 4);
    EXPECT_EQ(typeOf("Audio:Rating"), B_INT32_TYPE);
    ASSERT_EQ(writer.WriteAttr("Audio:Rating", B_STRING_TYPE, 0, "x", 1), 1);
    EXPECT_EQ(typeOf("Audio:Rating"), B_STRING_TYPE);
    ASSERT_EQ(writer.WriteAttr("Audio:Rating", B_INT32_TYPE, 0, &year, 4), 4);
    EXPECT_EQ(typeOf("Audio:Rating"), B_INT32_TYPE);
    // The writer has just removed value and record itself, and then the other node puts both back.
    // The writer's last knowledge is out of date again, so its string write must not rely on it.
    ASSERT_EQ(writer.RemoveAttr("Audio:Rating"), B_OK);
    ASSERT_EQ(other.WriteAttr("Audio:Rating", B_INT32_TYPE, 0, &year, 4), 4);
    ASSERT_EQ(writer.WriteAttr("Audio:Rating", B_STRING_TYPE, 0, "y", 1), 1);
    EXPECT_EQ(typeOf("Audio:Rating"), B_STRING_TYPE);
    // GetAttrInfo reporting a string is not enough; the record itself must be gone from the file.
    EXPECT_LT(getxattr(path.c_str(), "user.veskal.type.Audio:Rating", nullptr, 0), 0);
}

TEST(Node, PathIsResolvedButALinkNamesItself) {
    TempDir dir;
    mkdir((dir / "music").c_str(), 0755);
    WriteFile(dir / "music/song.mp3", "");
    ASSERT_EQ(symlink("music", (dir / "folder link").c_str()), 0);
    ASSERT_EQ(symlink("song.mp3", (dir / "music/link.mp3").c_str()), 0);
    const std::string music = dir / "music";
    // Links on the way are resolved but the last component is not, so "folder link/link.mp3"
    // becomes "music/link.mp3" and not the song. A slash at the end does not change that: "folder
    // link/" still names the link. With ".." after it, the link is on the way and the result is
    // the folder above.
    const std::pair<std::string, std::string> cases[] = {
        {music + "/song.mp3", music + "/song.mp3"},
        {dir / "folder link/song.mp3", music + "/song.mp3"},
        {dir / "music/../music/./song.mp3", music + "/song.mp3"},
        {dir / "folder link/link.mp3", music + "/link.mp3"},
        {dir / "folder link/", dir / "folder link"},
        {dir / "folder link/..", dir.Path()},
    };
    for (const auto& [given, resolved] : cases) {
        BNode node(given.c_str());
        ASSERT_EQ(node.InitCheck(), B_OK) << given;
        EXPECT_EQ(node.NodePath(), resolved) << given;
    }
    // A relative path is taken from the working directory.
    char cwd[PATH_MAX];
    // The working directory is shared by the whole process, so it is saved here and restored after
    // the relative lookup.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((dir / "folder link").c_str()), 0);
    BNode relative("song.mp3");
    // The process entered through the link, yet the path names the real folder.
    EXPECT_EQ(relative.NodePath(), music + "/song.mp3");
    ASSERT_EQ(chdir(cwd), 0);
    // The two failures stay distinct: a file in the middle of a path is not a directory, while a
    // missing folder is not found.
    EXPECT_EQ(BNode((dir / "music/song.mp3/x").c_str()).InitCheck(), B_NOT_A_DIRECTORY);
    EXPECT_EQ(BNode((dir / "nowhere/x").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
}
