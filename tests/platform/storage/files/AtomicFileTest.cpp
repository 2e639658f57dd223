// AtomicFile on real files: the target replaced whole or not at all, links followed only to
// regular files, temporaries unique and exclusive, and nothing left behind by a failure.
#include "platform/storage/files/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "../StorageTestSupport.h"
#include "platform/support/Errors.h"
#include "support/LoopMount.h"

using namespace storage_test;

namespace {

// Runs the whole sequence of SetTo, Write and Commit and returns the first failure. On an early
// return the AtomicFile is destroyed uncommitted, so callers can check that a refused write
// changed nothing.
status_t WriteWhole(const std::string& path, const std::string& text,
                    const AtomicFile::Options& options = {}) {
    AtomicFile file;
    status_t status = file.SetTo(path, options);
    if (status != B_OK) {
        return status;
    }
    status = file.Write(text.data(), text.size());
    return status != B_OK ? status : file.Commit();
}

}  // namespace

TEST(AtomicFile, ReplacesTheFileWholeWithTheCallersMode) {
    TempDir dir;
    const std::string path = dir / "Orvane.MP3veskal";
    WriteFile(path, "old record");
    AtomicFile file;
    // The mode comes from these options and not from the old file, which an ofstream created with
    // default permissions.
    ASSERT_EQ(file.SetTo(path, {.mode = 0600}), B_OK);
    ASSERT_EQ(file.Write("new", 3), B_OK);
    // Until the commit the old file is there, and the temporary beside it is hidden.
    EXPECT_EQ(ReadFile(path), "old record");
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
    // rfind with position 0 can match only at the start, so this checks a prefix: same directory,
    // a leading dot, then the target's own name and another dot.
    EXPECT_EQ(file.TemporaryPath().rfind(dir.Path() + "/.Orvane.MP3veskal.", 0), 0u);
    ASSERT_EQ(file.Commit(), B_OK);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"Orvane.MP3veskal"});
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AtomicFile, GoingWithoutCommitLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir / "list";
    WriteFile(path, "old");
    {
        // The block ends the object's life before the checks below, so its destructor has already
        // run when the directory is listed.
        AtomicFile file;
        ASSERT_EQ(file.SetTo(path, {}), B_OK);
        ASSERT_EQ(file.Write("half", 4), B_OK);
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"list"});

    // Here the object is still alive when the directory is listed, so it is the failed Commit, not
    // the destructor, that has to remove the temporary. Spoil gives the error that Commit then
    // returns.
    AtomicFile spoilt;
    ASSERT_EQ(spoilt.SetTo(path, {}), B_OK);
    spoilt.Spoil(B_DEVICE_FULL);
    EXPECT_EQ(spoilt.Commit(), B_DEVICE_FULL);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"list"});
}

// A link at the target's path, under the policy that follows links to regular files.
TEST(AtomicFile, FollowsALinkOnlyToARegularFile) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "dotfiles").c_str(), 0700), 0);
    WriteFile(dir / "dotfiles/settings", "old");
    ASSERT_EQ(symlink((dir / "dotfiles/settings").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(WriteWhole(dir / "link", "new"), B_OK);
    char target[256] = {};
    // readlink adds no closing NUL. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink((dir / "link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir / "dotfiles/settings");  // still a link
    EXPECT_EQ(ReadFile(dir / "dotfiles/settings"), "new");
    EXPECT_EQ(Entries(dir / "dotfiles"), std::set<std::string>{"settings"});

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    struct Case {
        const char* pointsTo;
        status_t status;
    };
    // Each case makes a link named "to-" plus the target's name. "nothing" is never created, so
    // that link dangles, while "loop" is made below to point back at its own link.
    for (const Case& c : {Case{"fifo", B_NOT_A_REGULAR_FILE}, Case{"folder", B_IS_A_DIRECTORY},
                          Case{"nothing", B_ENTRY_NOT_FOUND}, Case{"loop", B_LINK_LIMIT}}) {
        SCOPED_TRACE(c.pointsTo);
        const std::string link = dir / (std::string("to-") + c.pointsTo);
        ASSERT_EQ(symlink((dir / c.pointsTo).c_str(), link.c_str()), 0);
        // to-loop points to loop and loop to to-loop, so resolving either one never ends at a
        // file.
        if (std::string(c.pointsTo) == "loop") {
            ASSERT_EQ(symlink(link.c_str(), (dir / "loop").c_str()), 0);
        }
        // Taken once the case's links exist, so any difference afterwards comes from the write
        // alone.
        const std::set<std::string> before = Entries(dir.Path());
        EXPECT_EQ(WriteWhole(link, "new"), c.status);
        EXPECT_EQ(Entries(dir.Path()), before);  // no temporary, the link left alone
        struct stat info {};
        // lstat looks at the link itself. stat would follow it and could not show whether the link
        // had been replaced.
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
    }
    struct stat fifo {};
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(Entries(dir / "folder").size(), 0u);

    // The target itself a FIFO or a directory: left alone too.
    EXPECT_EQ(WriteWhole(dir / "fifo", "new"), B_NOT_A_REGULAR_FILE);
    // The same statuses as through a link: the kind of the final target decides, not the way it
    // was reached.
    EXPECT_EQ(WriteWhole(dir / "folder", "new"), B_IS_A_DIRECTORY);
}

// Under ReplaceLink the name "query" becomes a regular file of its own. The file the link pointed
// to is neither written nor removed.
TEST(AtomicFile, ReplacesALinkItselfWhenAskedTo) {
    TempDir dir;
    WriteFile(dir / "victim", "keep");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "query").c_str()), 0);
    ASSERT_EQ(WriteWhole(dir / "query", "mine", {.links = AtomicFile::LinkPolicy::ReplaceLink}),
              B_OK);
    struct stat info {};
    // lstat again, since stat would report a regular file even if the link were still there.
    ASSERT_EQ(lstat((dir / "query").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFile(dir / "query"), "mine");
    EXPECT_EQ(ReadFile(dir / "victim"), "keep");
}

// Links planted where a writer with fixed or guessable temporary names would write.
TEST(AtomicFile, TemporaryNamesAreUniqueAndCreatedExclusively) {
    TempDir dir;
    WriteFile(dir / "victim", "keep");
    const std::string path = dir / "image";
    for (const char* planted : {"image.new", ".image.new", "image.tmp", "image~"}) {
        ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / planted).c_str()), 0);
    }
    // A set keeps one copy of equal names, so 20 entries after 20 rounds means that no name was
    // used twice, even though each temporary was gone before the next was made.
    std::set<std::string> temporaries;
    for (int i = 0; i < 20; ++i) {
        AtomicFile file;
        ASSERT_EQ(file.SetTo(path, {}), B_OK);
        temporaries.insert(file.TemporaryPath());
        ASSERT_EQ(file.Write("image", 5), B_OK);
        ASSERT_EQ(file.Commit(), B_OK);
    }
    EXPECT_EQ(temporaries.size(), 20u);
    // Had a temporary been opened through one of the planted links, its bytes would have landed in
    // victim.
    EXPECT_EQ(ReadFile(dir / "victim"), "keep");
    EXPECT_EQ(ReadFile(path), "image");

    // Two writers at once each have their own temporary; the last commit wins whole.
    AtomicFile first;
    AtomicFile second;
    ASSERT_EQ(first.SetTo(path, {}), B_OK);
    ASSERT_EQ(second.SetTo(path, {}), B_OK);
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    ASSERT_EQ(first.Write("first", 5), B_OK);
    ASSERT_EQ(second.Write("second", 6), B_OK);
    ASSERT_EQ(second.Commit(), B_OK);
    // The order of the commits decides, not the order of SetTo or Write: first commits after
    // second, so its content stays.
    ASSERT_EQ(first.Commit(), B_OK);
    EXPECT_EQ(ReadFile(path), "first");
}

TEST(AtomicFile, NeverReplacingAnswersATakenNameAndKeepsTheContent) {
    TempDir dir;
    AtomicFile file;
    // The name is still free here, so SetTo succeeds. It is Commit that has to notice a name taken
    // in the meantime.
    ASSERT_EQ(file.SetTo(dir / "SoundPlay playlist", {.replace = AtomicFile::Replace::Never}),
              B_OK);
    ASSERT_EQ(file.Write("a\n", 2), B_OK);
    // Taken after the check: by a file, and by a link.
    WriteFile(dir / "SoundPlay playlist", "someone else's");
    // "elsewhere" does not exist, so a check that followed the link would think the name free. The
    // link itself must count as taken.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "SoundPlay playlist 2").c_str()), 0);
    EXPECT_EQ(file.Commit(), B_FILE_EXISTS);
    // A commit refused for a taken name keeps the temporary and its content, so the same object
    // can try further names. CommitAs takes a bare name, placed in the target's directory.
    EXPECT_EQ(file.CommitAs("SoundPlay playlist 2"), B_FILE_EXISTS);
    EXPECT_EQ(file.CommitAs("SoundPlay playlist 3"), B_OK);
    EXPECT_EQ(file.TargetPath(), dir / "SoundPlay playlist 3");
    EXPECT_EQ(ReadFile(dir / "SoundPlay playlist"), "someone else's");
    EXPECT_EQ(ReadFile(dir / "SoundPlay playlist 3"), "a\n");
    // The other's file, the planted link and the committed file: three entries, so no temporary
    // remains.
    EXPECT_EQ(Entries(dir.Path()).size(), 3u);
}

TEST(AtomicFile, AFullDiskLeavesTheOldFileAndNoTemporary) {
    // The mount holds 8 KiB in all, so the 64 KiB written below cannot fit whatever else is stored
    // there.
    LoopMount tmpfs("tmpfs", "size=8k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    const std::string path = tmpfs / "settings";
    WriteFile(path, "old");
    AtomicFile file;
    ASSERT_EQ(file.SetTo(path, {}), B_OK);
    const std::string big(64 * 1024, 'x');
    EXPECT_EQ(file.Write(big.data(), big.size()), B_DEVICE_FULL);
    // The failed write is remembered: Commit gives the same error instead of putting a shortened
    // file in place.
    EXPECT_EQ(file.Commit(), B_DEVICE_FULL);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(tmpfs.Path()), std::set<std::string>{"settings"});
}

TEST(AtomicFile, AReadOnlyDirectoryLeavesTheOldFile) {
    LoopMount tmpfs("tmpfs", "size=64k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "no tmpfs mount here";
    }
    const std::string path = tmpfs / "settings";
    WriteFile(path, "old");
    // The old file has to be written before this, as nothing can be created on the mount
    // afterwards.
    ASSERT_TRUE(tmpfs.MakeReadOnly());
    EXPECT_EQ(WriteWhole(path, "new"), B_READ_ONLY_DEVICE);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(tmpfs.Path()), std::set<std::string>{"settings"});
    // A relative path is refused as a bad value, unlike the absolute path above, which fails
    // because of the mount.
    EXPECT_EQ(WriteWhole("relative/path", "new"), B_BAD_VALUE);
}

// Temporaries that writers stopped by a crash left (where a file system cannot make a file
// without a name): removed, but not one a writer holds nor one made a moment ago.
TEST(AtomicFile, AbandonedTemporariesAreRemovedAndHeldOnesKept) {
    TempDir dir;
    const std::string path = dir / "image";
    WriteFile(path, "image");
    const auto plant = [&](const std::string& name, bool old) {
        WriteFile(dir / name, "half an image");
        if (old) {
            // utimensat takes the access time first and the modification time second: the first is
            // left as it is, the second set back by 3600 seconds, one hour.
            const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, (dir / name).c_str(), times, 0);
        }
    };
    // Only this one meets all the conditions: the target's dotted prefix, old enough and held by
    // nobody. Each of the four after it fails one: too new, locked, belonging to another target,
    // or lacking the leading dot.
    plant(".image.abandoned0.tmp", true);
    plant(".image.justmade00.tmp", false);
    plant(".image.held000000.tmp", true);
    plant(".other.abandoned0.tmp", true);
    plant("image.abandoned0.tmp", true);
    // A flock belongs to the open file description, so a lock taken here conflicts with one tried
    // through another open of the same file, even within one process.
    const int held = open((dir / ".image.held000000.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    AtomicFile::RemoveAbandoned(path);
    // Closing the descriptor drops the lock, so it must stay open until RemoveAbandoned has
    // returned.
    close(held);
    EXPECT_EQ(Entries(dir.Path()),
              (std::set<std::string>{"image", ".image.justmade00.tmp", ".image.held000000.tmp",
                                     ".other.abandoned0.tmp", "image.abandoned0.tmp"}));
}

// Without a name while it is written, where the file system can make one so; committed as
// any other.
TEST(AtomicFile, AnUnnamedTemporaryIsCommittedAsANamedOne) {
    TempDir dir;
    const std::string path = dir / "image";
    WriteFile(path, "old");
    // Existing goes first and leaves "new" in image. The round with Never then finds that name
    // taken and has to commit under another.
    for (const AtomicFile::Replace replace :
         {AtomicFile::Replace::Existing, AtomicFile::Replace::Never}) {
        AtomicFile file;
        ASSERT_EQ(file.SetTo(path, {.links = AtomicFile::LinkPolicy::ReplaceAllButFolders,
                                    .replace = replace,
                                    .unnamed = true}),
                  B_OK);
        ASSERT_EQ(file.Write("new", 3), B_OK);
        // The written data has no directory entry yet, where a named temporary would show as a
        // second one.
        EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"image"});
        if (replace == AtomicFile::Replace::Never) {
            EXPECT_EQ(file.Commit(), B_FILE_EXISTS);
            // The refused commit has not used up the unnamed file: it can still be given a free
            // name.
            ASSERT_EQ(file.CommitAs("image 2"), B_OK);
            EXPECT_EQ(ReadFile(dir / "image 2"), "new");
        } else {
            ASSERT_EQ(file.Commit(), B_OK);
            EXPECT_EQ(ReadFile(path), "new");
        }
    }
    // One file from each round, and no temporary from either.
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"image", "image 2"}));
}

// A file system that cannot make a file without a name (vfat): the temporary is named, as
// for any other file, and removed by RemoveAbandoned once its writer is gone.
TEST(AtomicFile, WithoutUnnamedFilesTheTemporaryIsNamedAndItsWriterHoldsIt) {
    // Mounting may not be possible where the tests run. The test is then skipped with the mount's
    // own reason.
    test_support::LoopMount stick("vfat");
    if (!stick.Mounted()) {
        GTEST_SKIP() << stick.Reason();
    }
    const std::string path = stick / "image";
    WriteFile(path, "old");
    AtomicFile file;
    ASSERT_EQ(
        file.SetTo(path, {.links = AtomicFile::LinkPolicy::ReplaceAllButFolders, .unnamed = true}),
        B_OK);
    ASSERT_EQ(file.Write("new", 3), B_OK);
    // Two entries show that the request for an unnamed file fell back to a named one.
    ASSERT_EQ(Entries(stick.Path()).size(), 2u);
    const std::string temporary = file.TemporaryPath();
    // The temporary is made to look an hour old, so its age no longer protects it and only the
    // writer's hold can keep it from being removed.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, temporary.c_str(), times, 0);
    AtomicFile::RemoveAbandoned(path);  // its writer holds it
    EXPECT_EQ(Entries(stick.Path()).size(), 2u);
    // The commit still works after the attempted removal, and the temporary's entry is gone once
    // it is done.
    ASSERT_EQ(file.Commit(), B_OK);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Entries(stick.Path()), std::set<std::string>{"image"});
}
