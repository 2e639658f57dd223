// `ostrell watch` keeping a store current as files come, change, move and go.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "ostrell/TagReader.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/Errors.h"
#include "support/BindMount.h"
#include "support/Environment.h"

namespace {

using fixtures::TaggedMp3;
using fixtures::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test runs the real program as a child process over the isolated user's "music" volume,
// changes files there and then judges by opening the index store itself, so the program's own
// messages are not the only evidence. A test first waits for the "watching" line: the first pass
// is stored by then, and later changes are the watch's to notice. Since changes arrive at their
// own pace, results are polled through WaitUntil.
class WatchCommandTest : public ::testing::Test {
protected:
    std::string Music(const std::string& relative = "") const {
        return user_.Volume("music") + (relative.empty() ? "" : "/" + relative);
    }
    // The stored paths below the volume, relative to it, or a failure text (read as searches
    // read: a store not finished is none).
    std::vector<std::string> Stored() {
        // Opened anew on each call, so a poll sees what the other process has written since the
        // last look.
        BVolume volume;
        std::unique_ptr<IndexStore> store;
        std::vector<StoredFile> files;
        // The chain stops at its first failure, so the store is not used unless opening it
        // succeeded.
        if (VolumeOfPath(Music().c_str(), &volume) != B_OK ||
            IndexStore::OpenExisting(volume, &store) != B_OK ||
            store->ListFiles(Music(), &files) != B_OK) {
            // A text that equals no expected list: a poll simply goes on while the store is
            // absent, and a failed EXPECT_EQ shows the cause.
            return {"<no store>"};
        }
        std::vector<std::string> paths;
        for (const StoredFile& file : files) {
            // Music() ends without a slash, so one more character drops the separator: with a root
            // of "/r/music" (8 characters), "/r/music/a.mp3" is cut at 9 and leaves "a.mp3".
            paths.push_back(file.path.substr(Music().size() + 1));
        }
        return paths;
    }
    std::string Artist(const std::string& relative) {
        BVolume volume;
        std::unique_ptr<IndexStore> store;
        StoredFile file;
        if (VolumeOfPath(Music().c_str(), &volume) != B_OK ||
            IndexStore::OpenExisting(volume, &store) != B_OK ||
            store->GetFile(Music(relative), &file) != B_OK) {
            return "<no entry>";
        }
        for (const StoredAttribute& attribute : file.attributes) {
            if (attribute.name == "Audio:Artist") {
                return attribute.bytes;
            }
        }
        return "<none>";
    }
    // The writer lock of the music volume's store, held as a run of `ostrell index` holds it.
    void TakeWriterLock(std::unique_ptr<IndexStore::WriterLock>* lock) {
        BVolume volume;
        // ASSERT macros need a function returning void, hence the lock as an out parameter. They
        // leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        // The name given here comes back in the watch's message about who is writing, which
        // ABatchWaitsForTheRunWritingTheStoreAndLosesNothing looks for.
        ASSERT_EQ(IndexStore::WriterLock::Acquire(volume, false, "ostrell index", lock), B_OK);
    }
    // Compares the whole list, so an entry too many fails as much as one missing, and expected has
    // to be in the order the store lists its files.
    bool StoredBecomes(fixtures::Background& watch, const std::vector<std::string>& expected) {
        return watch.WaitUntil([&] { return Stored() == expected; });
    }

    // GoogleTest builds a new fixture object for each test, so each test starts with a user of its
    // own.
    fixtures::IsolatedUser user_;
};

// One watch is led through the whole chain of changes. Each step waits for the store before the
// next begins; if new.mp3 were renamed before it was stored, the final list would not show that
// its creation had been noticed.
TEST_F(WatchCommandTest, FollowsNewChangedMovedAndDeletedFiles) {
    WriteFile(Music("before.mp3"), TaggedMp3({{"TPE1", "Early"}}));
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    EXPECT_EQ(Stored(), std::vector<std::string>{"before.mp3"});

    WriteFile(Music("new.mp3"), TaggedMp3({{"TPE1", "Newcomer"}}));
    EXPECT_TRUE(StoredBecomes(watch, {"before.mp3", "new.mp3"})) << watch.Output();

    std::filesystem::rename(Music("new.mp3"), Music("renamed.mp3"));
    EXPECT_TRUE(StoredBecomes(watch, {"before.mp3", "renamed.mp3"})) << watch.Output();

    // inotify does not watch below a folder by itself. The track may be written before the new
    // folder has its watch, so the program must also take what the folder already holds.
    std::filesystem::create_directories(Music("album"));
    WriteFile(Music("album/track.mp3"), TaggedMp3({{"TPE1", "Band"}}));
    EXPECT_TRUE(StoredBecomes(watch, {"album/track.mp3", "before.mp3", "renamed.mp3"}))
        << watch.Output();

    // The system reports the renaming of the folder, not of the files in it, yet the stored path
    // of the track has to change with it.
    std::filesystem::rename(Music("album"), Music("disc"));
    EXPECT_TRUE(StoredBecomes(watch, {"before.mp3", "disc/track.mp3", "renamed.mp3"}))
        << watch.Output();
    // The moved folder is still watched under its new name.
    WriteFile(Music("disc/second.mp3"), TaggedMp3({{"TPE1", "Band"}}));
    EXPECT_TRUE(
        StoredBecomes(watch, {"before.mp3", "disc/second.mp3", "disc/track.mp3", "renamed.mp3"}))
        << watch.Output();

    // A file written again with new tags.
    WriteFile(Music("renamed.mp3"), TaggedMp3({{"TPE1", "Retagged"}}));
    // The list of paths is the same before and after a retagging, so this step waits for the
    // artist instead.
    EXPECT_TRUE(watch.WaitUntil([&] { return Artist("renamed.mp3") == "Retagged"; }))
        << watch.Output();

    std::filesystem::remove(Music("before.mp3"));
    // The target lies outside the watched tree, so for the watch this move is a removal, and the
    // entries of both tracks below the folder have to go.
    std::filesystem::rename(Music("disc"), user_.Root() + "/moved-away");
    EXPECT_TRUE(StoredBecomes(watch, {"renamed.mp3"})) << watch.Output();

    // Exit status 0 shows that the watch ended in its own way when told to stop, rather than being
    // killed.
    const fixtures::RunResult stopped = watch.Stop();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.out;
    EXPECT_THAT(stopped.out, HasSubstr("stopped watching"));
}

TEST_F(WatchCommandTest, AFileItCannotStoreIsNotSaidToBeIndexed) {
    WriteFile(Music("before.mp3"), TaggedMp3({{"TPE1", "Early"}}));
    // The store has to exist before its directory becomes read-only, since nothing could create it
    // there afterwards.
    ASSERT_EQ(fixtures::RunProgram({fixtures::OstrellProgram(), "index", "-q", Music()}).exitStatus,
              0);
    const std::string directory = user_.Root() + "/home/.local/share/mp3veskal";
    test_support::BindMount bind(directory);
    // Mounting needs rights that many machines and containers do not give, so a refusal skips the
    // test instead of failing it.
    if (!bind.Made()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    // A read-only mount refuses writes even to root, which file modes would not, and it yields the
    // "Read-only file system" reason expected below.
    ASSERT_EQ(bind.RemountReadOnly(), 0);
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    WriteFile(Music("new.mp3"), TaggedMp3({{"TPE1", "Newcomer"}}));
    EXPECT_TRUE(
        watch.WaitFor("not stored " + Music("new.mp3") + ": the index store of volume \"music\""))
        << watch.Output();
    EXPECT_THAT(watch.Output(), HasSubstr("cannot be written (Read-only file system)"));
    // Checked once the "not stored" line is out, when the program has already decided what to say
    // about this file.
    EXPECT_THAT(watch.Output(), Not(HasSubstr("indexed " + Music("new.mp3"))));
    // Reading still works on the read-only mount, and the earlier entry must have survived the
    // failed write.
    EXPECT_EQ(Stored(), std::vector<std::string>{"before.mp3"});
}

// The hand-made entry agrees with the file in size and time, so by those alone the file counts as
// unchanged. Only the lower reading number in the store's note can make the first pass read it
// again.
TEST_F(WatchCommandTest, ItsFirstPassReadsAgainAStoreFilledByAnEarlierReading) {
    WriteFile(Music("released.mp3"), TaggedMp3({{"TPE1", "Abba"}, {"TDRL", "1999"}}));
    {
        // As the earlier ostrell left it: the entry of the unchanged file, without the year.
        BVolume volume;
        ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
        // This connection closes with the block, before the watch opens the store.
        std::unique_ptr<IndexStore> store;
        ASSERT_EQ(IndexStore::Open(volume, &store), B_OK);
        struct stat info {};
        ASSERT_EQ(stat(Music("released.mp3").c_str(), &info), 0);
        // The time is kept in nanoseconds, widened to 64 bits before the multiplication: 5 s and
        // 20 ns become 5000000020. A size or time that differed from the file's would cause a
        // reading by itself and prove nothing about the note.
        ASSERT_EQ(store->PutFile({Music("released.mp3"),
                                  info.st_size,
                                  int64{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
                                  {{"Audio:Artist", B_STRING_TYPE, "Abba"}}}),
                  B_OK);
        // One below the current number, which is all that marks the entries as the work of an
        // earlier reading.
        ASSERT_EQ(store->SetNote(ostrell::kTagReadingNote, ostrell::kTagReading - 1), B_OK);
    }
    // The hand-made entry holds only an artist, so this search can find the file only after its
    // tags have been read again.
    const std::vector<std::string> query = {fixtures::VeskalQueryProgram(), "--print",
                                            "--predicate", "(Audio:Year==1999)"};
    {
        fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
        ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
        EXPECT_THAT(watch.Output(), HasSubstr("tags are read again"));
        EXPECT_THAT(watch.Output(), HasSubstr("(1 file in the index: 1 read, 0 unchanged)"));
        EXPECT_EQ(fixtures::RunProgram(query, 30).out, Music("released.mp3") + "\n");
        watch.Stop();
    }
    // A second start on the same store shows that the first one also recorded the new reading
    // number: otherwise the file would be read at every start.
    fixtures::Background again({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(again.WaitFor("watching 1 folder (")) << again.Output();
    EXPECT_THAT(again.Output(), HasSubstr("(1 file in the index: 0 read, 1 unchanged)"));
    EXPECT_THAT(again.Output(), ::testing::Not(HasSubstr("read again")));
    again.Stop();
}

TEST_F(WatchCommandTest, SaysSoWhenTheWatchLimitIsReached) {
    // With the volume's root these make seven folders to watch, more than the limit of three set
    // below.
    for (const char* folder : {"a", "b", "c", "d", "e", "f"}) {
        std::filesystem::create_directories(Music(folder));
    }
    WriteFile(Music("a/song.mp3"), TaggedMp3({{"TPE1", "Limited"}}));
    // A user namespace of our own has its own limit, low enough to reach at once, without
    // touching the machine's.
    const std::string program = fixtures::OstrellProgram();
    // sh takes the first argument after the script as $0 and the next as $1, here the program and
    // the folder, so neither needs quoting inside the script. The limit is written before exec,
    // and exec keeps the process, so stopping it reaches the watch itself.
    fixtures::Background watch(
        {"unshare", "--user", "--map-root-user", "sh", "-c",
         "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" watch \"$1\"", program,
         Music()});
    // Waits for the watch or for an error from unshare or sh, whichever speaks first, so a machine
    // without user namespaces does not have to run into the timeout.
    if (!watch.WaitUntil([&] {
            return watch.Output().find("watching") != std::string::npos ||
                   watch.Output().find("unshare") != std::string::npos ||
                   watch.Output().find("sh:") != std::string::npos;
        })) {
        FAIL() << watch.Output();
    }
    // Something was printed but the watch never started: the namespace or its limit was refused,
    // which says nothing about the program.
    if (watch.Output().find("watching") == std::string::npos) {
        GTEST_SKIP() << "no user namespace with its own inotify limit here: " << watch.Output();
    }
    EXPECT_THAT(watch.Output(), HasSubstr("the system's limit of inotify watches is reached"));
    EXPECT_THAT(watch.Output(), HasSubstr("fs.inotify.max_user_watches"));
    EXPECT_THAT(watch.Output(), HasSubstr("watching 3 folders"));
    // The pass over the tree still indexed everything.
    EXPECT_EQ(Stored(), std::vector<std::string>{"a/song.mp3"});
    watch.Stop();
}

}  // namespace

namespace {

// Past the watch limit (capped here, through the real watch code: the machine's limit is not
// ours to lower) the folders left over are polled. Files added, removed and rewritten in place
// in each of them reach the index within the bound the watch states.
TEST_F(WatchCommandTest, KeepsTheFoldersPastTheWatchLimitCurrentByPolling) {
    // Creating these makes their parents too, so the tree has seven folders: the root, a, b, c,
    // a/x, b/y and c/z. With two watches allowed, five are left to poll.
    const std::vector<std::string> leaves = {"a/x", "b/y", "c/z"};
    for (const std::string& leaf : leaves) {
        std::filesystem::create_directories(Music(leaf));
        WriteFile(Music(leaf + "/old.mp3"), TaggedMp3({{"TPE1", "Before"}}));
        WriteFile(Music(leaf + "/going.mp3"), TaggedMp3({{"TPE1", "Going"}}));
    }
    test_support::ScopedEnvironment environment;
    // Both variables are set before the watch starts, as a process takes its environment when it
    // is started.
    environment.Set("OSTRELL_MAX_WATCHES", "2");
    environment.Set("OSTRELL_POLL_INTERVAL_MS", "200");
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 2 folders and polling 5 (")) << watch.Output();
    // The second bound follows from the first: files rewritten in place are found within a round
    // of ten passes, and 10 times 200 ms is 2 s.
    EXPECT_THAT(watch.Output(), HasSubstr("the other 5 are polled instead: files added, removed "
                                          "or renamed in them reach the index within 200 ms, "
                                          "files rewritten in place within 2 s"));
    EXPECT_THAT(watch.Output(), HasSubstr("/etc/sysctl.d"));
    // Status runs as a process of its own, so the running watch has to leave its counts where
    // another process can read them.
    const fixtures::RunResult status = fixtures::RunProgram({fixtures::OstrellProgram(), "status"});
    EXPECT_THAT(status.out, HasSubstr("2 folders watched, 5 polled"));

    // The bound: a pass for the files that come and go, a round of ten passes for those
    // rewritten; and the time the batches themselves take on a loaded machine.
    const auto sorted = [&] {
        // Both lists are sorted, as the expected one is put together leaf by leaf and only its
        // contents matter.
        std::vector<std::string> stored = Stored();
        std::sort(stored.begin(), stored.end());
        return stored;
    };
    std::vector<std::string> expected;
    for (const std::string& leaf : leaves) {
        WriteFile(Music(leaf + "/new.mp3"), TaggedMp3({{"TPE1", "Added"}}));
        // A folder that appears inside a polled one has to be found and read as well, not only
        // files placed directly there.
        std::filesystem::create_directories(Music(leaf + "/deeper"));
        WriteFile(Music(leaf + "/deeper/new.mp3"), TaggedMp3({{"TPE1", "Added"}}));
        std::filesystem::remove(Music(leaf + "/going.mp3"));
        // going.mp3 is left out, so the comparison also waits for its removal in each leaf.
        expected.insert(expected.end(),
                        {leaf + "/deeper/new.mp3", leaf + "/new.mp3", leaf + "/old.mp3"});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(watch.WaitUntil([&] { return sorted() == expected; }, std::chrono::seconds(5)))
        << watch.Output();

    // Rewritten where they are, with nothing else changed: their folders' times stay as
    // they were, and only reading the folders whole finds them.
    for (const std::string& leaf : leaves) {
        WriteFile(Music(leaf + "/old.mp3"), TaggedMp3({{"TPE1", "Rewritten"}}));
    }
    EXPECT_TRUE(watch.WaitUntil(
        [&] {
            // The new artist must be there in all three leaves in the same look. A missing entry
            // gives "<no entry>", which only keeps the poll going.
            return std::all_of(leaves.begin(), leaves.end(), [&](const std::string& leaf) {
                return Artist(leaf + "/old.mp3") == "Rewritten";
            });
        },
        std::chrono::seconds(7)))
        << watch.Output();
    watch.Stop();
}

// Making a hard link creates a name without anyone writing to and closing the file, so a watch
// that waited for a finished writing would miss it.
TEST_F(WatchCommandTest, TakesAHardLinkMadeInsideTheTree) {
    WriteFile(Music("one.mp3"), TaggedMp3({{"TPE1", "Linked"}}));
    fixtures::TempDir outside;
    WriteFile(outside.Path() + "/away.mp3", TaggedMp3({{"TPE1", "From Away"}}));
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    ASSERT_EQ(link(Music("one.mp3").c_str(), Music("two.mp3").c_str()), 0);
    EXPECT_TRUE(StoredBecomes(watch, {"one.mp3", "two.mp3"})) << watch.Output();
    // Read without waiting: the path and its tags have to reach the store together.
    EXPECT_EQ(Artist("two.mp3"), "Linked");
    // A link cannot cross file systems, so this half runs only where the temporary directory and
    // the volume share one.
    if (link((outside.Path() + "/away.mp3").c_str(), Music("away.mp3").c_str()) == 0) {
        EXPECT_TRUE(StoredBecomes(watch, {"away.mp3", "one.mp3", "two.mp3"})) << watch.Output();
        EXPECT_EQ(Artist("away.mp3"), "From Away");
    }
}

}  // namespace

namespace {

// Whether the process has ended (a zombie, not yet waited for: Stop() collects its status).
bool Ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may hold spaces or a ")" itself, so the last ")"
    // is the one that closes it. The state letter follows: in "12 (ostrell) Z 1" the three
    // characters from there are ") Z".
    const size_t close = stat.rfind(')');
    // No ")" at all means that the record could not be read, which is taken as a process already
    // gone.
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Both processes write the same store. The run could not end if the watch kept the writer lock for
// as long as it lives.
TEST_F(WatchCommandTest, AnIndexRunOfTheWatchedFolderDoesNotWaitForTheWatch) {
    WriteFile(Music("one.mp3"), TaggedMp3({{"TPE1", "First"}}));
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    WriteFile(Music("two.mp3"), TaggedMp3({{"TPE1", "Second"}}));
    // Started right after two.mp3 is written, so either process may be the one to store it; the
    // count of two files holds both ways.
    fixtures::Background index({fixtures::OstrellProgram(), "index", "-q", Music()});
    // It may wait for the one batch of the watch that writes two.mp3, never for the watch.
    EXPECT_TRUE(index.WaitUntil([&] { return Ended(index.Pid()); }, std::chrono::seconds(60)))
        << index.Output() << "\nwatch:\n"
        << watch.Output();
    const fixtures::RunResult run = index.Stop();
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("ostrell: 2 files in the index"));
    // The watch goes on with the store after the run.
    WriteFile(Music("three.mp3"), TaggedMp3({{"TPE1", "Third"}}));
    EXPECT_TRUE(StoredBecomes(watch, {"one.mp3", "three.mp3", "two.mp3"})) << watch.Output();
    EXPECT_EQ(Artist("three.mp3"), "Third");
}

TEST_F(WatchCommandTest, ABatchWaitsForTheRunWritingTheStoreAndLosesNothing) {
    WriteFile(Music("one.mp3"), TaggedMp3({{"TPE1", "First"}}));
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    std::unique_ptr<IndexStore::WriterLock> lock;
    // The watch holds the lock only while it writes: free between batches.
    ASSERT_NO_FATAL_FAILURE(TakeWriterLock(&lock));
    WriteFile(Music("two.mp3"), TaggedMp3({{"TPE1", "Second"}}));
    // The test itself holds the lock, so the message names its process. Waiting for it proves that
    // a batch is blocked before the further changes are made.
    ASSERT_TRUE(watch.WaitFor("another run (process " + std::to_string(getpid()) +
                              " (ostrell index)) is writing the index store of volume"))
        << watch.Output();
    WriteFile(Music("three.mp3"), TaggedMp3({{"TPE1", "Third"}}));
    std::filesystem::remove(Music("one.mp3"));
    EXPECT_EQ(Stored(), std::vector<std::string>{"one.mp3"});  // nothing written meanwhile
    // Releases the lock. The blocked batch and the changes that came during the wait, the removal
    // included, must all be stored now.
    lock.reset();
    EXPECT_TRUE(StoredBecomes(watch, {"three.mp3", "two.mp3"})) << watch.Output();
}

TEST_F(WatchCommandTest, AStoreRemovedWhileItWatchesIsBuiltAgainFromTheFiles) {
    WriteFile(Music("one.mp3"), TaggedMp3({{"TPE1", "First"}}));
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    BVolume volume;
    ASSERT_EQ(VolumeOfPath(Music().c_str(), &volume), B_OK);
    // Takes away the directory with everything in it, not just the database, so the watch has to
    // make that again too.
    std::filesystem::remove_all(std::filesystem::path(IndexStore::PathFor(volume)).parent_path());
    // This new file is the only change in the tree. one.mp3 raises no event, so its return to the
    // list shows that the whole tree was read again.
    WriteFile(Music("two.mp3"), TaggedMp3({{"TPE1", "Second"}}));
    EXPECT_TRUE(StoredBecomes(watch, {"one.mp3", "two.mp3"})) << watch.Output();
}

TEST_F(WatchCommandTest, StopsWhileWaitingForTheRunWritingTheStore) {
    fixtures::Background watch({fixtures::OstrellProgram(), "watch", Music()});
    ASSERT_TRUE(watch.WaitFor("watching 1 folder (")) << watch.Output();
    std::unique_ptr<IndexStore::WriterLock> lock;
    // Held to the end of the test, so the batch can never finish and stopping is the only way out
    // of the wait.
    ASSERT_NO_FATAL_FAILURE(TakeWriterLock(&lock));
    WriteFile(Music("song.mp3"), TaggedMp3({{"TPE1", "Waiting"}}));
    // Stopping before this message might meet an idle watch, which is a different case.
    ASSERT_TRUE(watch.WaitFor("waiting for it to finish")) << watch.Output();
    const fixtures::RunResult stopped = watch.Stop();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.out;  // -1: killed, as SIGTERM did nothing
    EXPECT_THAT(stopped.out, HasSubstr("stopped watching"));
}

}  // namespace
