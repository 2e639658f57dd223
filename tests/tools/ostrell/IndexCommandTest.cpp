// `ostrell index` run as users run it: a real process, real files, xattrs and index stores.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "ostrell/Indexer.h"
#include "ostrell/TagReader.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"
#include "support/LoopMount.h"

namespace {

using fixtures::RunResult;
using fixtures::TaggedMp3;
using fixtures::WriteFile;
using fixtures::Xattr;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the `ostrell` program in a child process against MP3 files written for the test, then looks
// at what it left behind: its output and exit status, the attributes on the files, and the entries
// in the index store. Song() makes the input and Index() starts a run. StoredPaths() and
// StoredValue() then open the store from the test's own process, while Found() asks the separate
// query program. These helpers work through user_, whose volume "music" holds the files, so a test
// first writes files, then runs, then checks. Later steps in a test build on the store that its
// earlier runs filled.
class IndexCommandTest : public ::testing::Test {
protected:
    // With no argument this is the volume's folder without a trailing slash; "a.mp3" gives the
    // folder, a slash and a.mp3. The exact form matters, as tests compare it with paths in the
    // program's output.
    std::string Music(const std::string& relative = "") const {
        return user_.Volume("music") + (relative.empty() ? "" : "/" + relative);
    }
    // Rewrites the whole file, with a year or comment frame only when that argument is not empty.
    // Calling it again for the same path with fewer arguments is therefore how a test takes a tag
    // away.
    void Song(const std::string& relative, const std::string& artist, const std::string& year = "",
              const std::string& comment = "") {
        // The parent is made as folders whatever its name looks like: "live.mp3/encore.mp3" makes
        // a folder live.mp3, so a file of that name has to be removed first.
        std::filesystem::create_directories(std::filesystem::path(Music(relative)).parent_path());
        std::vector<std::pair<std::string, std::string>> frames = {{"TPE1", artist},
                                                                   {"TIT2", "Title of " + artist}};
        if (!year.empty()) {
            frames.emplace_back("TDRC", year);
        }
        if (!comment.empty()) {
            frames.emplace_back("COMM", comment);
        }
        WriteFile(Music(relative), TaggedMp3(frames));
    }
    // Puts the options ahead of the paths and returns the result unchecked, because several tests
    // expect a failing status or look at the messages first.
    RunResult Index(const std::vector<std::string>& paths,
                    const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {fixtures::OstrellProgram(), "index"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), paths.begin(), paths.end());
        return fixtures::RunProgram(argv);
    }
    // Opens a new handle at each call, owned by the caller; in `Store()->...` it is closed again
    // at the end of that statement. Tests may call it before the first index run, as the status
    // test does to plant an index.
    std::unique_ptr<IndexStore> Store(const std::string& volume = "music") {
        BVolume found;
        EXPECT_EQ(VolumeOfPath(user_.Volume(volume).c_str(), &found), B_OK);
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::Open(found, &store), B_OK);
        return store;
    }
    std::vector<std::string> StoredPaths(const std::string& volume = "music") {
        std::vector<StoredFile> files;
        EXPECT_EQ(Store(volume)->ListFiles(user_.Volume(volume), &files), B_OK);
        std::vector<std::string> paths;
        for (const StoredFile& file : files) {
            // Cuts the volume's folder and the slash after it, so that
            // ".../music/Abba/waterloo.mp3" becomes "Abba/waterloo.mp3". The order is the one
            // ListFiles gives, which the ElementsAre checks rely on.
            paths.push_back(file.path.substr(user_.Volume(volume).size() + 1));
        }
        return paths;
    }
    std::string StoredValue(const std::string& path, const std::string& name,
                            const std::string& volume = "music") {
        StoredFile file;
        if (Store(volume)->GetFile(path, &file) != B_OK) {
            return "<no entry>";
        }
        for (const StoredAttribute& attribute : file.attributes) {
            if (attribute.name == name) {
                std::string bytes = attribute.bytes;
                if (attribute.type == B_INT32_TYPE && bytes.size() == 4) {
                    int32 value;
                    // The four bytes are the number in the machine's own byte order; copying them
                    // avoids reading an int32 from a string buffer that may not be aligned for
                    // one. 1974 comes back as "1974".
                    std::memcpy(&value, bytes.data(), 4);
                    return std::to_string(value);
                }
                // Drops zero bytes at the end, so a string stored with its terminator compares
                // equal to one stored without.
                while (!bytes.empty() && bytes.back() == '\0') {
                    bytes.pop_back();
                }
                return bytes;
            }
        }
        return "<none>";
    }
    // The store as an earlier ostrell left it: each file's entry with its size and time and
    // only its artist (that reading found no year in a release or original date), and that
    // reading's note, or none (0) as before the reading was kept.
    void FilledByAnEarlierReading(const std::vector<std::string>& relatives, int64 reading) {
        // The files must exist by now, since their size and time are taken from the disk below.
        auto store = Store();
        ASSERT_TRUE(store);
        const status_t created = store->CreateIndex("Audio:Year", B_INT32_TYPE);
        // The index may already be there, as the test fills the same store a second time after
        // real runs have made it.
        ASSERT_TRUE(created == B_OK || created == B_FILE_EXISTS);
        for (const std::string& relative : relatives) {
            struct stat info {};
            ASSERT_EQ(stat(Music(relative).c_str(), &info), 0);
            // Size and time are the file's current ones, so by these alone a run would take the
            // file as unchanged; just the note on the reading can make it read again. The time is
            // in nanoseconds: 5 s and 7 ns give 5000000007, widened to int64 before the
            // multiplication.
            ASSERT_EQ(
                store->PutFile({Music(relative),
                                info.st_size,
                                int64{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
                                {{"Audio:Artist", B_STRING_TYPE, "Earlier"}}}),
                B_OK);
        }
        // A reading of 0 leaves the note untouched rather than removing one, so it stands for "no
        // note" just on a store that has not had one yet.
        if (reading > 0) {
            ASSERT_EQ(store->SetNote(ostrell::kTagReadingNote, reading), B_OK);
        }
    }
    // Returns the full paths in the order the query program prints them, one to a line. No match
    // must still end with status 0, and a name holding a newline would come out as two entries.
    std::vector<std::string> Found(const std::string& predicate) {
        const RunResult found = fixtures::RunProgram(
            {fixtures::VeskalQueryProgram(), "--print", "--predicate", predicate});
        EXPECT_EQ(found.exitStatus, 0) << found.err;
        std::vector<std::string> paths;
        std::istringstream out(found.out);
        for (std::string line; std::getline(out, line);) {
            paths.push_back(line);
        }
        return paths;
    }

    fixtures::IsolatedUser user_;
};

TEST_F(IndexCommandTest, StoresTagsOnFilesAndInTheStoreWithTheEightIndexes) {
    Song("Abba/waterloo.mp3", "Abba", "1974-04-06");
    Song("Beatles/help.mp3", "The Beatles", "1965");
    WriteFile(Music("cover.jpg"), "not audio, not looked at");

    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // cover.jpg does not count, neither as read nor as unchanged.
    EXPECT_THAT(run.out, HasSubstr("2 files in the index (2 read, 0 unchanged)"));

    const std::string waterloo = Music("Abba/waterloo.mp3");
    EXPECT_EQ(Xattr(waterloo, "Audio:Artist"), "Abba");
    EXPECT_EQ(Xattr(waterloo, "Audio:Title"), "Title of Abba");
    const int32 year = 1974;
    // The attribute holds the raw int32, so the expected string is built with an explicit length
    // of 4. On a little-endian machine 1974 is the bytes B6 07 00 00, and without the length the
    // string would end at the first zero.
    EXPECT_EQ(Xattr(waterloo, "Audio:Year"), std::string(reinterpret_cast<const char*>(&year), 4));
    // The song has no album frame, which must leave the attribute out rather than write an empty
    // one.
    EXPECT_EQ(Xattr(waterloo, "Audio:Album"), "<none>");
    EXPECT_EQ(StoredValue(waterloo, "Audio:Artist"), "Abba");
    EXPECT_EQ(StoredValue(waterloo, "Audio:Year"), "1974");
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("Abba/waterloo.mp3", "Beatles/help.mp3"));
    // What the next program's first search reads instead of building it.
    EXPECT_TRUE(std::filesystem::exists(IndexStore::PathFor(Store()->Volume()) + ".snapshot"));

    // Neither song carries an album, track, comment, genre or lyric, yet an index is expected for
    // each of them: the run makes the indexes whether or not a file has a value for them.
    const struct {
        const char* name;
        type_code type;
    } expected[] = {{"Audio:Artist", B_STRING_TYPE}, {"Audio:Title", B_STRING_TYPE},
                    {"Audio:Album", B_STRING_TYPE},  {"Audio:Track", B_INT32_TYPE},
                    {"Audio:Year", B_INT32_TYPE},    {"Audio:Comment", B_STRING_TYPE},
                    {"Audio:Genre", B_STRING_TYPE},  {"Audio:Lyric", B_STRING_TYPE}};
    auto store = Store();
    for (const auto& index : expected) {
        index_info info;
        // Fatal, because info says nothing about the type when the index is not there.
        ASSERT_EQ(store->StatIndex(index.name, &info), B_OK) << index.name;
        EXPECT_EQ(info.type, index.type) << index.name;
    }
}

TEST_F(IndexCommandTest, ARerunSkipsUnchangedFilesAndFollowsChanges) {
    Song("a.mp3", "Abba");
    Song("b.mp3", "Blur");
    Song("c.mp3", "Cher");
    ASSERT_EQ(Index({Music()}).exitStatus, 0);

    // A file reached through a link from outside the tree is unchanged too.
    fixtures::TempDir outside;
    WriteFile(outside / "far.mp3", TaggedMp3({{"TPE1", "Far"}}));
    ASSERT_EQ(symlink((outside / "far.mp3").c_str(), Music("far.mp3").c_str()), 0);
    // Makes the folder behind the link a volume as well. The run after this reads far.mp3 for the
    // first time, so that the next one can find all four files unchanged: a, b, c and far.
    user_.SetVolumes({Music(), outside.Path()});
    ASSERT_EQ(Index({Music()}).exitStatus, 0);

    const RunResult again = Index({Music()});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("4 files in the index (0 read, 4 unchanged), removed 0"));

    // A retagged file (new size and time), a deleted one, one that is no longer audio.
    Song("a.mp3", "ABBA", "1976");
    std::filesystem::remove(Music("b.mp3"));
    WriteFile(Music("c.mp3"), "now a text file");
    const RunResult changed = Index({Music()});
    EXPECT_EQ(changed.exitStatus, 0) << changed.err;
    // The two are b.mp3, deleted, and c.mp3, whose content is no longer audio. Skipping c.mp3 is
    // reported but leaves the exit status at 0.
    EXPECT_THAT(changed.out, HasSubstr("removed 2"));
    EXPECT_THAT(changed.err, HasSubstr("c.mp3: skipped: not a valid mp3 file"));
    // far.mp3 is not listed although its link is still in the folder: this store does not hold it
    // under the link's path.
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("a.mp3"));
    EXPECT_EQ(StoredValue(Music("a.mp3"), "Audio:Artist"), "ABBA");
    // A value of the same length as the one the file held is written all the same.
    EXPECT_EQ(Xattr(Music("a.mp3"), "Audio:Artist"), "ABBA");
    EXPECT_EQ(StoredValue(Music("a.mp3"), "Audio:Year"), "1976");
    EXPECT_EQ(Xattr(Music("a.mp3"), "Audio:Year").size(), 4u);

    // A value the tags lost leaves the file and the store.
    Song("a.mp3", "ABBA");
    ASSERT_EQ(Index({Music()}).exitStatus, 0);
    EXPECT_EQ(Xattr(Music("a.mp3"), "Audio:Year"), "<none>");
    EXPECT_EQ(StoredValue(Music("a.mp3"), "Audio:Year"), "<none>");
}

TEST_F(IndexCommandTest, AStoreFilledByAnEarlierReadingOfTheTagsIsReadAgainOnce) {
    // Years that only a release or an original date holds, which the earlier reading missed.
    std::filesystem::create_directories(Music("a"));
    std::filesystem::create_directories(Music("b"));
    WriteFile(Music("a/released.mp3"), TaggedMp3({{"TPE1", "Abba"}, {"TDRL", "1999"}}));
    WriteFile(Music("b/original.mp3"), TaggedMp3({{"TPE1", "Blur"}, {"TDOR", "1999-05"}}));
    const std::string year = "(Audio:Year==1999)";
    // A store from before the reading was kept, then one that keeps the earlier reading.
    for (const int64 reading : {int64{0}, int64{1}}) {
        // The order of the two rounds matters. Round 0 needs a store without a note, and the runs
        // in it leave one behind, which round 1 then overwrites with 1.
        SCOPED_TRACE("earlier reading " + std::to_string(reading));
        FilledByAnEarlierReading({"a/released.mp3", "b/original.mp3"}, reading);
        // In the second round this also shows that the fill replaced the entries, since the first
        // round had stored 1999 for both files.
        ASSERT_THAT(Found(year), ::testing::IsEmpty());

        // A run over one folder reads its files again, and leaves the store as of the
        // earlier reading for the files it did not take.
        const RunResult part = Index({Music("a")});
        // If this run marked the whole store as read anew, b/original.mp3 would pass as unchanged
        // in the next run and its year would stay missing.
        EXPECT_EQ(part.exitStatus, 0) << part.err;
        EXPECT_THAT(part.err, HasSubstr("tags are read again from every file: this ostrell reads "
                                        "more of them than the one that filled its index store"));
        EXPECT_THAT(part.out, HasSubstr("ostrell: 1 file in the index (1 read, 0 unchanged)"));
        EXPECT_THAT(part.err, HasSubstr("1 file of its index store lies outside the folders "
                                        "indexed now (" +
                                        Music("b/original.mp3") + ")"));
        EXPECT_THAT(Found(year), ::testing::ElementsAre(Music("a/released.mp3")));

        const RunResult all = Index({Music()});
        EXPECT_EQ(all.exitStatus, 0) << all.err;
        EXPECT_THAT(all.err, HasSubstr("tags are read again"));
        // Both files are read, a/released.mp3 included, although the run before had just taken it:
        // the note is one for the whole store and does not tell which files are already up to
        // date.
        EXPECT_THAT(all.out, HasSubstr("2 files in the index (2 read, 0 unchanged)"));
        EXPECT_THAT(Found(year),
                    ::testing::ElementsAre(Music("a/released.mp3"), Music("b/original.mp3")));
        // The fill had stored "Earlier" here, so the new reading replaces the entry's old values
        // and does not just add the year.
        EXPECT_EQ(StoredValue(Music("b/original.mp3"), "Audio:Artist"), "Blur");

        // Once: the next run skips the unchanged files again.
        const RunResult again = Index({Music()});
        EXPECT_EQ(again.exitStatus, 0) << again.err;
        EXPECT_THAT(again.err, Not(HasSubstr("read again")));
        EXPECT_THAT(again.out, HasSubstr("2 files in the index (0 read, 2 unchanged)"));
    }

    // The store of a later ostrell is taken as it is, and noted as of this reading from now
    // on, so that the later one reads again what this one stores.
    ASSERT_EQ(Store()->SetNote(ostrell::kTagReadingNote, ostrell::kTagReading + 1), B_OK);
    const RunResult older = Index({Music()});
    EXPECT_THAT(older.out, HasSubstr("2 files in the index (0 read, 2 unchanged)"));
    int64 reading = 0;
    EXPECT_EQ(Store()->GetNote(ostrell::kTagReadingNote, &reading), B_OK);
    EXPECT_EQ(reading, ostrell::kTagReading);
}

TEST_F(IndexCommandTest, AFileThatBecameAFolderKeepsTheSongsNowInIt) {
    Song("live.mp3", "Abba");
    Song("other.mp3", "Blur");
    ASSERT_EQ(Index({Music()}).exitStatus, 0);
    std::filesystem::remove(Music("live.mp3"));
    std::filesystem::remove(Music("other.mp3"));
    Song("live.mp3/encore.mp3", "Abba");
    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The entries of live.mp3 and other.mp3 both go. Removing the first must not take along what
    // is stored below the same path, or encore.mp3 would be lost with it.
    EXPECT_THAT(run.out, HasSubstr("removed 2"));
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("live.mp3/encore.mp3"));
}

TEST_F(IndexCommandTest, ReportsUnreadableFilesAndGoesOn) {
    Song("ok.mp3", "Readable");
    Song("secret/locked.mp3", "Locked");
    Song("closed.mp3", "Closed");
    ASSERT_EQ(chmod(Music("closed.mp3").c_str(), 0), 0);
    ASSERT_EQ(chmod(Music("secret").c_str(), 0), 0);
    WriteFile(Music("empty.mp3"), "");
    // Opening a FIFO for reading blocks until something writes to it, so a run that tried would
    // hang here.
    ASSERT_EQ(mkfifo(Music("fifo.mp3").c_str(), 0644), 0);
    // The link leads back to its own folder; following it without end would go through
    // loop/loop/... and meet the same songs again and again.
    ASSERT_EQ(symlink(".", Music("loop").c_str()), 0);
    user_.OpenToEveryone();
    // Set again after OpenToEveryone(), so that the folder is closed to the other user whatever
    // that call did to its mode.
    chmod(Music("secret").c_str(), 0);

    // The program runs as an unprivileged user because root is not held back by the mode bits.
    const RunResult run =
        fixtures::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              fixtures::OstrellProgram(), "index", Music()});
    // 127 is the usual status for a command that was not found, and a message that begins with
    // "setpriv" comes from that tool and not from ostrell. In both cases nothing was indexed, so
    // there is nothing to check.
    if (run.exitStatus == 127 || run.err.find("setpriv") == 0) {
        GTEST_SKIP() << "cannot run as another user: " << run.err;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr(Music("closed.mp3") + ": Permission denied"));
    EXPECT_THAT(run.err,
                HasSubstr(Music("secret") + ": cannot read the folder: Permission denied"));
    EXPECT_THAT(run.err, HasSubstr(Music("empty.mp3") + ": skipped: empty file"));
    EXPECT_THAT(run.err, Not(HasSubstr("fifo")));
    EXPECT_THAT(run.out, HasSubstr("ostrell: 1 file in the index (1 read"));
    chmod(Music("secret").c_str(), 0755);
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("ok.mp3"));
}

TEST_F(IndexCommandTest, KeepsValuesTooLargeForAttributesInTheStoreOnly) {
    // 1 << 20 is 1048576, the size named in the message. Linux takes at most 64 KiB in one
    // extended attribute value, so this one cannot go on the file; the artist beside it still
    // does.
    const std::string huge(1 << 20, 'c');
    Song("long.mp3", "Talker", "", huge);
    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("long.mp3: Audio:Comment (1048576 bytes) is larger than"));
    EXPECT_EQ(Xattr(Music("long.mp3"), "Audio:Comment"), "<none>");
    EXPECT_EQ(Xattr(Music("long.mp3"), "Audio:Artist"), "Talker");
    EXPECT_EQ(StoredValue(Music("long.mp3"), "Audio:Comment"), huge);
}

// Indexes two files on a volume that takes no attributes on its files: both are stored, and
// the volume gets one notice.
void ExpectStoredWithOneNotice(fixtures::IsolatedUser& user, const std::string& root) {
    user.SetVolumes({root});
    const RunResult run = fixtures::RunProgram({fixtures::OstrellProgram(), "index", root});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    size_t notices = 0;
    // Counts how often the root stands in parentheses, which is how the notice names the volume; a
    // message naming a file below the root does not match. Searching on from at + 1 steps past the
    // last hit.
    for (size_t at = run.err.find("(" + root + ")"); at != std::string::npos;
         at = run.err.find("(" + root + ")", at + 1)) {
        ++notices;
    }
    EXPECT_EQ(notices, 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the values go only into its index store"));
    EXPECT_THAT(run.out, HasSubstr("ostrell: 2 files in the index (2 read"));
    BVolume volume;
    // A failed ASSERT leaves this helper but not the test that called it, so callers have it as
    // their last step.
    ASSERT_EQ(VolumeOfPath(root.c_str(), &volume), B_OK);
    std::unique_ptr<IndexStore> store;
    ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
    int64 files = 0;
    EXPECT_EQ(store->CountFiles(&files), B_OK);
    EXPECT_EQ(files, 2) << root;
}

TEST_F(IndexCommandTest, StoresValuesOfAVolumeWithoutAttributes) {
    // vfat where the kernel has it, else ramfs: neither takes user extended attributes.
    const std::string stick = user_.Root() + "/stick";
    using test_support::LoopMount;
    auto mount = std::make_unique<LoopMount>("vfat", "", LoopMount::kImageKiB, stick);
    if (!mount->Mounted()) {
        mount = std::make_unique<LoopMount>("ramfs", "mode=0755", 0, stick);
    }
    if (!mount->Mounted()) {
        GTEST_SKIP() << mount->Reason();
    }
    // Written after mounting, since files put in the folder earlier would be hidden beneath the
    // mount.
    for (const char* name : {"one.mp3", "two.mp3"}) {
        WriteFile(stick + "/" + name, TaggedMp3({{"TPE1", "Stick"}}));
    }
    ExpectStoredWithOneNotice(user_, stick);
}

TEST_F(IndexCommandTest, StoresValuesOfAReadOnlyVolume) {
    const std::string disc = user_.Root() + "/cdrom";
    test_support::LoopMount mount("ext4", "", test_support::LoopMount::kImageKiB, disc);
    if (!mount.Mounted()) {
        GTEST_SKIP() << mount.Reason();
    }
    for (const char* name : {"one.mp3", "two.mp3"}) {
        WriteFile(disc + "/" + name, TaggedMp3({{"TPE1", "Disc"}}));
    }
    // The songs have to be there before the volume turns read-only. The run can still store their
    // values because the index store is not kept on the volume itself.
    ASSERT_EQ(fixtures::RunProgram({"mount", "-o", "remount,ro", disc}).exitStatus, 0);
    ExpectStoredWithOneNotice(user_, disc);
}

TEST_F(IndexCommandTest, StoresValuesOfReadOnlyFilesWithOneNotice) {
    Song("a.mp3", "Immutable");
    Song("b.mp3", "Immutable");
    for (const char* name : {"a.mp3", "b.mp3"}) {
        // The immutable flag stops changes to a file's attributes even for root, which mode bits
        // would not. Setting it needs privileges and a file system that knows it.
        if (fixtures::RunProgram({"chattr", "+i", Music(name)}).exitStatus != 0) {
            GTEST_SKIP() << "chattr +i is refused here";
        }
    }
    const RunResult run = Index({Music()});
    // Taken off before the checks, as an immutable file cannot be deleted and a failing check must
    // not leave one behind.
    fixtures::RunProgram({"chattr", "-i", Music("a.mp3"), Music("b.mp3")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // One line for two files: the notice names a.mp3, and b.mp3 gets none although its values were
    // refused as well.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("attributes cannot be written on " + Music("a.mp3")));
    EXPECT_EQ(StoredValue(Music("b.mp3"), "Audio:Artist"), "Immutable");
}

TEST_F(IndexCommandTest, DryRunPrintsWhatItWouldStoreAndChangesNothing) {
    Song("x.mp3", "Xena", "2001-09-09");
    const RunResult run = Index({Music()}, {"--dry-run"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(Music("x.mp3") + "\n  Audio:Artist = \"Xena\"\n"));
    EXPECT_THAT(run.out, HasSubstr("  Audio:Year = 2001\n"));
    EXPECT_THAT(run.out,
                HasSubstr("ostrell: 1 file would be in the index (1 to read, 0 unchanged)"));
    EXPECT_EQ(Xattr(Music("x.mp3"), "Audio:Artist"), "<none>");
    // A missing data folder and an empty one both pass; what must not be there is a store.
    EXPECT_FALSE(std::filesystem::exists(user_.Root() + "/home/.local/share/mp3veskal") &&
                 !std::filesystem::is_empty(user_.Root() + "/home/.local/share/mp3veskal"));

    // Once indexed, a dry run shows what would leave the store.
    ASSERT_EQ(Index({Music()}).exitStatus, 0);
    std::filesystem::remove(Music("x.mp3"));
    const RunResult gone = Index({Music()}, {"-n"});
    EXPECT_THAT(gone.out, HasSubstr("remove " + Music("x.mp3") + "\n"));
    // The entry is still there, because the dry run just tells what a real one would remove.
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("x.mp3"));
}

TEST_F(IndexCommandTest, ADamagedStoreIsKeptAsideAndBuiltAgain) {
    Song("a.mp3", "Abba");
    ASSERT_EQ(Index({Music()}).exitStatus, 0);
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    const std::string storePath = IndexStore::PathFor(volume);
    // SQLite's write-ahead log can hold pages that count instead of those in the main file. With
    // it and its shared-memory file gone, the bytes written below are what the program finds.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::remove(storePath + suffix);
    }
    WriteFile(storePath, std::string(8192, 'x'));

    // Status reports the damage and leaves the file in place, so the index run after it still
    // meets the damaged store.
    const RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_EQ(status.exitStatus, 1);
    EXPECT_THAT(status.err, HasSubstr(storePath + ": cannot read the index store"));

    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The 8192 bytes written above are the 8 KB named here.
    EXPECT_THAT(run.err, HasSubstr("is damaged (found on opening it); it is kept as " + storePath +
                                   ".damaged.1 (8 KB) and built again from the files"));
    EXPECT_TRUE(std::filesystem::exists(storePath + ".damaged.1"));
    EXPECT_EQ(StoredValue(Music("a.mp3"), "Audio:Artist"), "Abba");
}

TEST_F(IndexCommandTest, NamesWithNewlinesAreStoredAsTheyAre) {
    Song("two\nlines.mp3", "Odd");
    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Checked through the store itself, as the query program's line-by-line output could not show
    // where such a name ends.
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("two\nlines.mp3"));
}

TEST_F(IndexCommandTest, CommandLineMistakesAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // Help ends with 0 and a mistake on the command line with 2. A folder that does not exist is
    // neither: it ends with 1, as checked after the loop.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ostrell COMMAND"},
        {{"help", "index"}, 0, "Usage: ostrell index"},
        {{"index", "--help"}, 0, "--dry-run"},
        {{"status", "--help"}, 0, "Usage: ostrell status"},
        {{"watch", "-h"}, 0, "Usage: ostrell watch"},
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "no such command: 'frobnicate'"},
        {{"index"}, 2, "no folder given and no music folder to take"},
        {{"index", "--bogus", "x"}, 2, "unknown option '--bogus'"},
        {{"status", "x"}, 2, "status takes no paths"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {fixtures::OstrellProgram()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = fixtures::RunProgram(argv);
        EXPECT_EQ(run.exitStatus, c.status) << ::testing::PrintToString(c.args);
        // Output and errors are joined before searching, so the table does not pin down which of
        // the two a text goes to.
        EXPECT_THAT(run.out + run.err, HasSubstr(c.text)) << ::testing::PrintToString(c.args);
    }
    const RunResult missing = Index({Music("nowhere")});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_THAT(missing.err, HasSubstr(Music("nowhere") + ": No such file or directory"));
}

TEST_F(IndexCommandTest, TakesTheMusicFoldersWhenGivenNone) {
    Song("a.mp3", "Abba");
    Song("sub/b.mp3", "Blur");
    Song("other/c.mp3", "Cher");
    setenv("XDG_MUSIC_DIR", Music("sub").c_str(), 1);  // the isolated user puts it back

    // No configuration: the desktop's music folder.
    RunResult run = Index({});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("no folder given: the music folder " + Music("sub") + "\n"));
    EXPECT_THAT(StoredPaths(), ::testing::ElementsAre("sub/b.mp3"));

    // The configured folders, a missing one skipped with a notice, as a bad line is.
    const std::string conf = std::string(getenv("XDG_CONFIG_HOME")) + "/mp3veskal/mp3veskal.conf";
    std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
    // The third line is not a setting, hence ":3:" in the notice expected below.
    WriteFile(conf, "music = " + Music("other") + "\nmusic = " + Music("gone") + "\nnonsense\n");
    run = Index({});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // XDG_MUSIC_DIR is still set to "sub", yet just the configured folder is taken: the
    // configuration goes before the desktop's folder.
    EXPECT_THAT(run.out, HasSubstr("the music folders of " + conf + ": " + Music("other") + "\n"));
    EXPECT_THAT(run.err, HasSubstr("the music folder " + Music("gone") + " is not there"));
    EXPECT_THAT(run.err, HasSubstr(conf + ":3: skipped"));
    // sub/b.mp3 stays, though this run did not look at its folder: entries outside the folders
    // indexed are not removed.
    EXPECT_THAT(StoredPaths(), ::testing::UnorderedElementsAre("sub/b.mp3", "other/c.mp3"));

    // None of them there: a mistake to mend, not a run that indexed nothing.
    WriteFile(conf, "music = " + Music("gone") + "\n");
    run = Index({});
    // The folder in XDG_MUSIC_DIR still exists, but a configuration whose folders are all missing
    // does not fall back to it.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_THAT(run.err, HasSubstr("no music folder to take; give folders, or name them with "
                                   "\"music = FOLDER\" lines in " +
                                   conf));
}

// A file with an audio name and a tag is indexed by its tags even when its audio cannot be
// made out, said once, and counted by status; one with neither is skipped as before.
TEST_F(IndexCommandTest, IndexesAFileOfDamagedAudioByItsTags) {
    Song("whole.mp3", "Whole");
    const std::string tagged = fixtures::TaggedMp3({{"TPE1", "Cut Short"}, {"TIT2", "Half"}});
    // Keeps the file up to and including its first run of 16 zero bytes. The artist and title
    // checked below still come out, so the cut falls behind those frames.
    WriteFile(Music("cut.mp3"), tagged.substr(0, tagged.find(std::string(16, '\0')) + 16));
    WriteFile(Music("list.mp3"), "a shopping list, not music\n");

    const RunResult run = Index({Music()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string said = Music("cut.mp3") + ": tags read; the audio is damaged or cut short";
    EXPECT_THAT(run.err, HasSubstr(said));
    // The first and the last place of the text are the same, so it occurs once.
    EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << "said more than once: " << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("cut.mp3: skipped")));
    EXPECT_THAT(run.err, HasSubstr(Music("list.mp3") + ": skipped: not a valid mp3 file"));
    EXPECT_THAT(run.err, Not(HasSubstr("whole.mp3")));
    // The two are whole.mp3 and cut.mp3; list.mp3 has neither a tag nor audio and is not counted.
    EXPECT_THAT(run.out, HasSubstr("2 files in the index (2 read, 0 unchanged, 1 with damaged or "
                                   "cut-short audio)"));
    EXPECT_EQ(StoredValue(Music("cut.mp3"), "Audio:Artist"), "Cut Short");
    EXPECT_EQ(Xattr(Music("cut.mp3"), "Audio:Title"), "Half");
    EXPECT_EQ(StoredValue(Music("whole.mp3"), ostrell::kDamagedAudioAttribute), "<none>");

    // The unchanged file is not read again, and still counted.
    const RunResult again = Index({Music()});
    // The file is not read this time, so nothing is said about it, and the count that status gives
    // has to come from what the first run stored.
    EXPECT_THAT(again.err, Not(HasSubstr("cut.mp3")));
    const RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_THAT(status.out, HasSubstr(", 2 files\n  1 file is indexed by its tags alone: the "
                                      "audio is damaged or cut short\n"));
}

TEST_F(IndexCommandTest, StatusShowsVolumesIndexesAndFiles) {
    Song("a.mp3", "Abba");
    // An index of the wrong type, as an older tool may have left it, is made again.
    ASSERT_EQ(Store()->CreateIndex("Audio:Year", B_STRING_TYPE), B_OK);
    const RunResult run0 = Index({Music()});
    ASSERT_EQ(run0.exitStatus, 0) << run0.err;
    EXPECT_THAT(run0.err, HasSubstr("the index Audio:Year had the wrong type"));
    const RunResult run = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("at " + Music() + "\n  queries: yes, attributes: yes"));
    EXPECT_THAT(run.out, HasSubstr(", 1 files\n"));
    // The index was planted as a string one above, so int32 here shows that it was really made
    // anew and not just complained about.
    EXPECT_THAT(run.out, HasSubstr("Audio:Year       int32\n"));
    EXPECT_THAT(run.out, HasSubstr("Audio:Lyric      string\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("missing")));
}

}  // namespace
