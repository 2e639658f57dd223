// The life of one volume's index store through a run, with no walk: real stores in a user of
// their own, opened fresh, found damaged on opening and later, repaired, held by another run,
// planted with a link, in a read-only data directory, read again for a newer reading of the
// tags, and finished.
#include "ostrell/VolumeStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ToolHarness.h"
#include "ostrell/AudioTags.h"
#include "ostrell/TagReader.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/support/Errors.h"
#include "support/BindMount.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lines a store's life says, as the run's error stream would get them.
class Lines {
public:
    // The stream keeps the addresses of text_ and size_ and updates them as it is flushed, so both
    // must be members that stay in place for as long as it is open.
    Lines() : file_(open_memstream(&text_, &size_)), progress_(file_, false) {}
    // Closed before freeing: fclose writes out what is left and may still move the buffer, which
    // from then on belongs to the caller and has to be freed by it.
    ~Lines() {
        std::fclose(file_);
        free(text_);
    }
    // A copy would free the same buffer and close the same stream a second time.
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    ostrell::Reporter* Reporter() { return &reporter_; }
    std::string Text() {
        // text_ and size_ are only up to date after a flush. A copy is returned because later
        // lines may move the buffer. The text is never cleared, so each call gives all lines since
        // the test began, which is what lets the tests check that a notice came only once.
        std::fflush(file_);
        return std::string(text_, size_);
    }

private:
    // The order of the members matters. They are initialized from the top, so text_ and size_ have
    // their starting values before the stream gets their addresses, and file_ is open before
    // progress_ and reporter_ take it.
    char* text_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
    ostrell::Progress progress_;
    ostrell::Reporter reporter_{file_, &progress_};
};

// Each test has a user, a volume "music" and a captured error stream of its own. Stores are made
// by Make and stay local to the test body, so they are gone before lines_, whose reporter they
// point to.
class VolumeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        music_ = user_.Volume("music");
        ASSERT_EQ(VolumeOfPath(music_.c_str(), &volume_), B_OK);
        // Made in advance because some tests put a file into the directory, or mount over it,
        // before any store has been opened.
        std::filesystem::create_directories(store_paths::StoreDirectory());
    }

    // Only builds the object; the store is locked and opened by Take. A stopFd of -1 means that
    // nothing can interrupt the wait for the lock. Calling Make again stands for another run on
    // the same volume.
    std::unique_ptr<ostrell::VolumeStore> Make(int stopFd = -1, bool dryRun = false) {
        const ostrell::VolumeStore::Options options{dryRun, "the test", stopFd};
        return std::make_unique<ostrell::VolumeStore>(volume_, options, lines_.Reporter());
    }

    // A store as an earlier run left it: finished, with these files and that reading.
    void Filled(const std::vector<std::string>& files, int64 reading) {
        // Local, so the store is closed again on return and the Take that follows does not meet a
        // second opener.
        std::unique_ptr<IndexStore> store;
        ASSERT_EQ(IndexStore::Open(volume_, &store), B_OK);
        std::vector<StoredFile> stored;
        for (const std::string& file : files) {
            // Tests name files relative to the volume, while the store's calls take full paths. In
            // the database the rows are found by the relative form, as FlipChecksum does it.
            stored.push_back({music_ + "/" + file, 3, 4, {{"Audio:Title", B_STRING_TYPE, "t"}}});
        }
        ASSERT_EQ(store->PutFiles(stored), B_OK);
        ASSERT_EQ(store->SetNote(ostrell::kTagReadingNote, reading), B_OK);
    }

    // Flips a bit of the checksum that begins the values of one row (by relative path);
    // returns the number of rows changed.
    int FlipChecksum(const std::string& relative) {
        // Works on the database with SQLite directly, behind the store's back, since the store
        // itself would write a matching checksum. The result stays -1 if the database cannot be
        // opened, the row is not there or the update fails, so a test that expects 1 knows that
        // the damage was really done.
        sqlite3* db = nullptr;
        int changed = -1;
        if (sqlite3_open(IndexStore::PathFor(volume_).c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT attributes FROM files WHERE path = ?1", -1, &statement,
                               nullptr);
            sqlite3_bind_blob(statement, 1, relative.data(), int(relative.size()),
                              SQLITE_TRANSIENT);
            std::string blob;
            if (sqlite3_step(statement) == SQLITE_ROW) {
                // Copied here because the pointer that SQLite returns is only good until the
                // statement is stepped again or finalized.
                blob.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                            size_t(sqlite3_column_bytes(statement, 0)));
            }
            sqlite3_finalize(statement);
            if (!blob.empty()) {
                // Just one bit changes, for example 0x5A to 0x5B. The length and all values stay
                // as they were, so nothing but the comparison of the checksum can reveal it.
                blob[0] = char(blob[0] ^ 0x01);
                sqlite3_prepare_v2(db, "UPDATE files SET attributes = ?2 WHERE path = ?1", -1,
                                   &statement, nullptr);
                sqlite3_bind_blob(statement, 1, relative.data(), int(relative.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_blob(statement, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
                changed = sqlite3_step(statement) == SQLITE_DONE ? sqlite3_changes(db) : -1;
                sqlite3_finalize(statement);
            }
        }
        // Called even when opening failed, because SQLite normally hands out a handle in that case
        // too, which has to be released.
        sqlite3_close(db);
        return changed;
    }

    // Opens the store anew to see what was really kept. Callers drop their VolumeStore first.
    int64 Reading() {
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::OpenExisting(volume_, &store), B_OK);
        int64 reading = 0;
        EXPECT_EQ(store->GetNote(ostrell::kTagReadingNote, &reading), B_OK);
        return reading;
    }

    fixtures::IsolatedUser user_;
    std::string music_;
    BVolume volume_;
    Lines lines_;
};

TEST_F(VolumeStoreTest, ANewStoreIsUnfinishedOfThisReadingUntilFinished) {
    auto store = Make();
    bool stopped = false;
    ASSERT_TRUE(store->Take(&stopped));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(store->Usable());
    EXPECT_FALSE(store->ReadAgain());
    bool unfinished = false;
    // The mark is set from the start and must be gone after Finish, so a run that ends in between
    // leaves a store that can be told from a complete one.
    ASSERT_EQ(store->Store()->Unfinished(&unfinished), B_OK);
    EXPECT_TRUE(unfinished);
    // The indexes are there as soon as the store is taken, before the first file is added.
    for (const ostrell::AudioAttribute& attribute : ostrell::kAudioAttributes) {
        index_info info;
        EXPECT_EQ(store->Store()->StatIndex(attribute.name, &info), B_OK) << attribute.name;
    }
    store->Add({music_ + "/a.mp3", 1, 2, {}});
    EXPECT_EQ(store->Flush(), 0);
    store->Finish();
    ASSERT_EQ(store->Store()->Unfinished(&unfinished), B_OK);
    EXPECT_FALSE(unfinished);
    store.reset();
    EXPECT_EQ(Reading(), ostrell::kTagReading);
    // An ordinary first run has nothing to report.
    EXPECT_EQ(lines_.Text(), "");
}

TEST_F(VolumeStoreTest, AnEarlierReadingIsReadAgainAndNotedOnlyWhenEveryFileWasRead) {
    // One file in each of two folders, noted with the reading before this one, so that a run over
    // a single folder cannot cover the whole store.
    Filled({"in/a.mp3", "out/b.mp3"}, ostrell::kTagReading - 1);
    auto store = Make();
    bool stopped = false;
    ASSERT_TRUE(store->Take(&stopped));
    EXPECT_TRUE(store->ReadAgain());
    EXPECT_TRUE(store->ReadAgain());
    const std::string once = lines_.Text();
    EXPECT_THAT(once, HasSubstr("tags are read again from every file"));
    // The first and the last place of the phrase being the same means that it occurs once,
    // although ReadAgain was asked twice. The check before it rules out that both are npos. Other
    // tests here use the same device.
    EXPECT_EQ(once.find("read again from"), once.rfind("read again from")) << once;

    // One folder of the volume read again: the other's entry keeps the store as it was.
    const auto inFolder = [&](const std::string& path) {
        // True if the path begins with the folder: rfind from position 0 can match nowhere else.
        // It takes in/a.mp3 and refuses out/b.mp3.
        return path.rfind(music_ + "/in/", 0) == 0;
    };
    // The first argument tells whether anything failed in the run, the second which paths the run
    // covered. If the new reading were noted now, out/b.mp3 would keep its old tags and no later
    // run would read it again.
    store->NoteReading(false, inFolder);
    EXPECT_THAT(lines_.Text(), HasSubstr("1 file of its index store lies outside the folders "
                                         "indexed now (" +
                                         music_ + "/out/b.mp3)"));
    // A failure in the run: nothing noted either.
    store->NoteReading(true, [](const std::string&) { return true; });
    store.reset();
    // Neither of the two calls was allowed to raise the note: one left a file out, the other had a
    // failure.
    EXPECT_EQ(Reading(), ostrell::kTagReading - 1);

    store = Make();
    ASSERT_TRUE(store->Take(&stopped));
    // No failure and every path covered: only both together move the note forward.
    store->NoteReading(false, [](const std::string&) { return true; });
    store.reset();
    EXPECT_EQ(Reading(), ostrell::kTagReading);
}

TEST_F(VolumeStoreTest, ALaterReadingIsMarkedAsThisOnesAndNotReadAgain) {
    Filled({"a.mp3"}, ostrell::kTagReading + 1);
    auto store = Make();
    bool stopped = false;
    ASSERT_TRUE(store->Take(&stopped));
    // The note is lowered without reading any file. A program of the later reading will then find
    // an earlier one than its own and read the tags again, as in the test above.
    EXPECT_FALSE(store->ReadAgain());
    store.reset();
    EXPECT_EQ(Reading(), ostrell::kTagReading);
}

TEST_F(VolumeStoreTest, AStoreDamagedOnOpeningIsKeptAsideAndStartedAnew) {
    const std::string path = IndexStore::PathFor(volume_);
    // 8192 bytes that do not begin with a SQLite header, so opening is certain to fail on the
    // contents. The size returns as "8 KB" in the notice.
    fixtures::WriteFile(path, std::string(8192, 'x'));
    auto store = Make();
    bool stopped = false;
    bool fresh = false;
    // Damage on opening does not make Take fail: it goes on with an empty store beside the old
    // one.
    ASSERT_TRUE(store->Take(&stopped));
    EXPECT_TRUE(store->Usable());
    // Built beside it: the damaged store stays where searches read it until then.
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
    EXPECT_TRUE(std::filesystem::exists(path + ".rebuild"));
    EXPECT_EQ(lines_.Text(), "");
    // The exchange happens here: the old file moves to .damaged.1, the rebuilt one takes its
    // place, and only now is the notice given, when what it says has become true.
    store->Finish();
    EXPECT_THAT(lines_.Text(), HasSubstr("is damaged (found on opening it); it is kept as " + path +
                                         ".damaged.1 (8 KB) and built again from the files"));
    EXPECT_EQ(std::filesystem::file_size(path + ".damaged.1"), 8192u);
    EXPECT_FALSE(std::filesystem::exists(path + ".rebuild"));
    // Between batches it is closed and let go; taken again, it is the new store, not fresh.
    store->Release();
    EXPECT_TRUE(store->Released());
    EXPECT_FALSE(store->Usable());
    // The order for taking up a released store: Unrelease, then the lock, then OpenLocked, which
    // expects the lock to be held.
    store->Unrelease();
    ASSERT_TRUE(ostrell::VolumeStore::LockAll({store.get()}));
    ASSERT_TRUE(store->OpenLocked(&fresh));
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged.2"));
}

TEST_F(VolumeStoreTest, DamageFoundLaterIsRepairedOnceWithOneNotice) {
    Filled({"a.mp3"}, ostrell::kTagReading);
    auto store = Make();
    bool stopped = false;
    ASSERT_TRUE(store->Take(&stopped));
    // Left waiting without a Flush, so that the check of Pending below has something that could
    // have been left over.
    store->Add({music_ + "/b.mp3", 1, 2, {}});
    // Only B_BAD_INDEX_STORE counts as damage. An I/O error may pass or have another cause, and
    // must not cost the user the store.
    EXPECT_FALSE(store->FoundDamage(B_IO_ERROR, "storing values"));
    EXPECT_TRUE(store->FoundDamage(B_BAD_INDEX_STORE, "storing values"));
    EXPECT_TRUE(store->Damaged());
    EXPECT_FALSE(store->Usable());
    // From here until the repair there is no store to call, so code that reports damage may not go
    // on using a pointer it got earlier.
    EXPECT_EQ(store->Store(), nullptr);
    EXPECT_EQ(store->Pending(), 0u);  // read again into the new store instead

    EXPECT_TRUE(store->RepairDamaged());
    // One repair in a run. The second call finds nothing to do and leaves the new store as it is.
    EXPECT_FALSE(store->RepairDamaged());
    EXPECT_TRUE(store->Usable());
    EXPECT_FALSE(store->Damaged());
    int64 count = -1;
    ASSERT_EQ(store->Store()->CountFiles(&count), B_OK);
    // Nothing is carried over, not even a.mp3, which was stored in good order: the new store is
    // filled by reading the files again.
    EXPECT_EQ(count, 0);
    const std::string path = IndexStore::PathFor(volume_);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged.1"));  // not before it is built
    store->Finish();
    EXPECT_THAT(lines_.Text(), HasSubstr("is damaged (found on storing values); it is kept as " +
                                         path + ".damaged.1 ("));
    EXPECT_TRUE(std::filesystem::exists(path + ".damaged.1"));

    // Damaged again in the same run: left as it is, and said.
    EXPECT_TRUE(store->FoundDamage(B_BAD_INDEX_STORE, "listing its entries"));
    // A second rebuild is refused, or a disk that keeps spoiling data would have the run start
    // over without end and leave one damaged copy after another.
    EXPECT_FALSE(store->RepairDamaged());
    EXPECT_THAT(lines_.Text(), HasSubstr("the index store built again in this run is damaged too "
                                         "(found on listing its entries)"));
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged.2"));
}

TEST_F(VolumeStoreTest, DamagedEntriesHaveTheirFilesReadAgainBeforeSearchesAreBuilt) {
    Filled({"a.mp3", "b.mp3"}, ostrell::kTagReading);
    // A bit of a.mp3's checksum flipped: the row is there, its values are not trusted.
    ASSERT_EQ(FlipChecksum("a.mp3"), 1);
    auto store = Make();
    bool stopped = false;
    ASSERT_TRUE(store->Take(&stopped));
    std::vector<std::string> read;
    // The callback gets the full paths of the entries whose checksum does not match, and has to
    // store them again before it returns.
    store->PrepareQueries([&](const std::vector<std::string>& paths) {
        read = paths;
        for (const std::string& path : paths) {
            StoredFile entry;
            // A row that fails its checksum is answered as if it were not there, so no caller can
            // take its values for good ones.
            EXPECT_EQ(store->GetFile(path, &entry), B_ENTRY_NOT_FOUND) << path;
            store->Add({path, 3, 4, {{"Audio:Title", B_STRING_TYPE, "again"}}});
        }
        // Flushed within the callback, so the mended entry is in the store when PrepareQueries
        // goes on to build the snapshot.
        EXPECT_EQ(store->Flush(), 0);
    });
    // b.mp3 is not in the list: one bad row does not have its neighbours read again, nor the store
    // treated as damaged.
    EXPECT_EQ(read, std::vector<std::string>{music_ + "/a.mp3"});
    EXPECT_FALSE(store->Damaged());
    EXPECT_TRUE(std::filesystem::exists(IndexStore::PathFor(volume_) + ".snapshot"));
    EXPECT_THAT(lines_.Text(), Not(HasSubstr("take longer")));
    store->TellMendedEntries();
    store->TellMendedEntries();
    const std::string text = lines_.Text();
    EXPECT_THAT(text, HasSubstr("has 1 damaged entry; its file is read again"));
    EXPECT_EQ(text.find("damaged entry"), text.rfind("damaged entry")) << text;
}

TEST_F(VolumeStoreTest, ADryRunReadsTheStoreAsItIsAndCreatesNothing) {
    auto store = Make(-1, true);
    bool stopped = false;
    // Without a store there is nothing for a dry run to read, so Take gives false, and it must not
    // leave a file behind.
    EXPECT_FALSE(store->Take(&stopped));
    EXPECT_FALSE(std::filesystem::exists(IndexStore::PathFor(volume_)));
    Filled({"a.mp3"}, ostrell::kTagReading - 1);
    store = Make(-1, true);
    ASSERT_TRUE(store->Take(&stopped));
    // Taken but not usable: it can be asked, as ReadAgain shows, but must not be written to. For
    // the same reason damage is not taken up below, since a repair would write.
    EXPECT_FALSE(store->Usable());
    EXPECT_TRUE(store->ReadAgain());
    EXPECT_FALSE(store->FoundDamage(B_BAD_INDEX_STORE, "storing values"));
}

TEST_F(VolumeStoreTest, AHeldLockIsWaitedForNamingItsHolderUntilStopped) {
    std::unique_ptr<IndexStore::WriterLock> held;
    // Held by this same process, which is why the notice has to name getpid().
    ASSERT_EQ(IndexStore::WriterLock::Acquire(volume_, false, "the other run", &held), B_OK);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    auto store = Make(stop[0]);
    ASSERT_EQ(write(stop[1], "x", 1), 1);  // Ctrl-C before the wait: it ends at its first look
    bool stopped = false;
    // False alone does not say why; stopped tells an interrupted wait from a store that failed.
    EXPECT_FALSE(store->Take(&stopped));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(store->Locked());
    EXPECT_THAT(lines_.Text(), HasSubstr("another run (process " + std::to_string(getpid()) +
                                         " (the other run))"));
    EXPECT_THAT(lines_.Text(), HasSubstr("is writing the index store of volume \"music\""));

    held.reset();
    char drained;
    // Takes the byte out again, so the second Take does not find a request to stop still waiting
    // in the pipe.
    ASSERT_EQ(read(stop[0], &drained, 1), 1);
    stopped = false;
    EXPECT_TRUE(store->Take(&stopped));
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(store->Locked());
    close(stop[0]);
    close(stop[1]);
}

// A lock taken by a process that has not written itself into the lock file yet (as in the
// moment between taking it and telling who it is): the waiting run names it from the kernel.
TEST_F(VolumeStoreTest, AHolderThatHasNotSaidWhoItIsIsNamedAllTheSame) {
    std::unique_ptr<IndexStore::WriterLock> created;
    ASSERT_EQ(IndexStore::WriterLock::Acquire(volume_, false, "", &created), B_OK);
    created.reset();  // the file is there, empty
    const std::string lock = IndexStore::PathFor(volume_) + ".lock";
    // With --no-fork, flock becomes the shell, and exec turns the shell into sleep. It stays one
    // process with one number, which holds the lock all along, so holder.Pid() is the holder and
    // its name is "sleep".
    fixtures::Background holder(
        {"flock", "--exclusive", "--no-fork", lock, "sh", "-c", "echo held; exec sleep 60"});
    // Without this wait the store could take the lock before flock does. "held" is printed only
    // once the lock is taken.
    ASSERT_TRUE(holder.WaitFor("held")) << holder.Output();
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    auto store = Make(stop[0]);
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    bool stopped = false;
    EXPECT_FALSE(store->Take(&stopped));
    EXPECT_THAT(lines_.Text(), HasSubstr("another run (process " + std::to_string(holder.Pid()) +
                                         " (sleep)) is writing the index store of volume"));
    EXPECT_THAT(lines_.Text(), Not(HasSubstr("unknown")));
    close(stop[0]);
    close(stop[1]);
}

TEST_F(VolumeStoreTest, ALinkInPlaceOfAJournalIsNamedAndTheStoreLeftAlone) {
    Filled({"a.mp3"}, ostrell::kTagReading);
    const std::string path = IndexStore::PathFor(volume_);
    std::filesystem::remove(path + "-wal");
    // The link leads nowhere, so whoever followed it while creating the journal would make a file
    // at a place of the link's choosing.
    std::filesystem::create_symlink("/nonexistent", path + "-wal");
    auto store = Make();
    bool stopped = false;
    EXPECT_FALSE(store->Take(&stopped));
    EXPECT_TRUE(store->Failed());
    EXPECT_FALSE(store->Usable());
    EXPECT_THAT(lines_.Text(), HasSubstr(path + "-wal: not a regular file"));
    // A link is not damage to the store itself, so nothing is moved aside or built again.
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged.1"));
    // Said once for the same reason.
    store->Unrelease();
    EXPECT_FALSE(store->OpenLocked());
    const std::string text = lines_.Text();
    EXPECT_EQ(text.find("not a regular file"), text.rfind("not a regular file")) << text;
}

TEST_F(VolumeStoreTest, AReadOnlyDataDirectoryIsSaidToBeOne) {
    const std::string directory = store_paths::StoreDirectory();
    // A mount of the directory onto itself can be made read-only without touching the rest of the
    // file system. Taking away write permission would not do, because root is not held by it.
    test_support::BindMount bind(directory);
    if (!bind.Made()) {
        GTEST_SKIP() << "bind mounts are refused here";
    }
    ASSERT_EQ(bind.RemountReadOnly(), 0);
    auto store = Make();
    bool stopped = false;
    EXPECT_FALSE(store->Take(&stopped));
    EXPECT_TRUE(store->Failed());
    EXPECT_THAT(lines_.Text(), HasSubstr(directory + ": the data directory is read-only"));
    // A store that cannot be written must not pass for a damaged one, or the run would try to set
    // it aside and rebuild it.
    EXPECT_THAT(lines_.Text(), Not(HasSubstr("damaged")));
}

}  // namespace
