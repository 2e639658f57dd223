// The index store of a volume: catalogue, entries, transactions, damage and rebuilding, and
// readers beside a writer.
#include "platform/storage/store/IndexStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "../StorageTestSupport.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/DamagedCopies.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

// Each test gets its own music directory, home and volume, so no store outlives the test that made
// it.
class IndexStoreTest : public ::testing::Test {
protected:
    // The body runs once all members are built, so the roster is read with home_ already in place.
    // The first volume it gives is the one under test.
    IndexStoreTest() : home_({music_.Path()}) {
        BVolumeRoster roster;
        roster.GetNextVolume(&volume_);
    }

    // A failed open is recorded but does not end the test, since gtest allows a fatal assertion
    // only in functions that return void. Callers that must not go on check the pointer
    // themselves. Calling it again while a store is open gives a second connection to the same
    // file.
    std::unique_ptr<IndexStore> Open() {
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::Open(volume_, &store), B_OK);
        return store;
    }

    // Only names a path under the volume's root. No music file is created, since the store is
    // asked about its entries alone.
    std::string Song(const std::string& relative) const { return music_ / relative; }

    // Must stay declared before home_, whose initializer uses its path: members are built in the
    // order of their declaration.
    TempDir music_;
    IsolatedHome home_;
    BVolume volume_;
};

}  // namespace

TEST_F(IndexStoreTest, CatalogueHasTheBuiltInIndexesAndTypedOnes) {
    // Before any store exists the built-in indexes answer, and nothing is created.
    index_info info;
    EXPECT_EQ(fs_stat_index(volume_.Device(), "name", &info), B_OK);
    EXPECT_EQ(info.type, B_STRING_TYPE);
    // Only the built-in names answer without a store; any other is unknown until it is created.
    EXPECT_EQ(fs_stat_index(volume_.Device(), "Audio:Artist", &info), B_ENTRY_NOT_FOUND);
    struct stat file {};
    EXPECT_NE(stat(IndexStore::PathFor(volume_).c_str(), &file), 0);

    std::unique_ptr<IndexStore> reader;
    // OpenExisting reports a missing store instead of making one, which the second stat confirms.
    EXPECT_EQ(IndexStore::OpenExisting(volume_, &reader), B_ENTRY_NOT_FOUND);
    EXPECT_NE(stat(IndexStore::PathFor(volume_).c_str(), &file), 0);

    // Creating an index is what brings the store file into being, so the same OpenExisting now
    // succeeds.
    EXPECT_EQ(fs_create_index(volume_.Device(), "Audio:Artist", B_STRING_TYPE, 0), B_OK);
    EXPECT_EQ(IndexStore::OpenExisting(volume_, &reader), B_OK);
    EXPECT_EQ(fs_create_index(volume_.Device(), "Audio:Year", B_INT32_TYPE, 0), B_OK);
    // A name is taken whatever the type asked for. The refused call must leave the first type in
    // place, so B_INT32_TYPE is read back below.
    EXPECT_EQ(fs_create_index(volume_.Device(), "Audio:Year", B_STRING_TYPE, 0), B_FILE_EXISTS);
    // rfind with position 0 can match only at the start, so this checks that the path begins with
    // the data home.
    EXPECT_EQ(IndexStore::PathFor(volume_).rfind(home_.Data() + "/mp3veskal/", 0), 0u);
    EXPECT_EQ(fs_stat_index(volume_.Device(), "Audio:Year", &info), B_OK);
    EXPECT_EQ(info.type, B_INT32_TYPE);

    std::vector<IndexDescription> indexes;
    ASSERT_EQ(fs_list_indexes(volume_.Device(), &indexes), B_OK);
    std::vector<std::string> names;
    for (const IndexDescription& index : indexes) {
        names.push_back(index.name);
    }
    // The three built-in indexes lead the list although nobody created them. The two created ones
    // follow in an order that both their names and their times of creation would give.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "size", "last_modified", "Audio:Artist",
                                               "Audio:Year"}));
    EXPECT_EQ(fs_remove_index(volume_.Device(), "Audio:Artist"), B_OK);
    EXPECT_EQ(fs_remove_index(volume_.Device(), "Audio:Artist"), B_ENTRY_NOT_FOUND);
    // A built-in index exists but cannot be removed, so the status differs from that of a name
    // that is not there.
    EXPECT_EQ(fs_remove_index(volume_.Device(), "name"), B_NOT_ALLOWED);
    EXPECT_EQ(fs_stat_index(volume_.Device(), "Audio:Artist", &info), B_ENTRY_NOT_FOUND);
    // An unknown device is refused even for a built-in name: the volume has to be found first.
    EXPECT_EQ(fs_stat_index(424242, "name", &info), B_BAD_VALUE);
}

TEST_F(IndexStoreTest, EntriesAreAddedReplacedListedAndRemoved) {
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_TRUE(store);
    // The time of 5,000,000,000 does not fit in 32 bits, so a store that cut it down would fail
    // the comparison below.
    StoredFile song{Song("Beat Happening/Jamboree/01 Bewitched.mp3"),
                    1234,
                    5'000'000'000,
                    {Text("Audio:Artist", "Beat Happening"), Int32("Audio:Year", 1988)}};
    ASSERT_EQ(store->PutFile(song), B_OK);
    // The batch surrounds the directory "Beat Happening" with one file inside it, one whose name
    // merely starts the same, and one elsewhere. With the song above that makes four entries.
    ASSERT_EQ(store->PutFiles({{Song("Beat Happening/Jamboree/02 In Between.mp3"), 1, 2, {}},
                               {Song("Beat Happening.mp3"), 1, 2, {}},
                               {Song("Other/x.mp3"), 1, 2, {}}}),
              B_OK);
    int64 count = 0;
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 4);

    StoredFile got;
    ASSERT_EQ(store->GetFile(song.path, &got), B_OK);
    EXPECT_EQ(got.size, 1234);
    EXPECT_EQ(got.modified, 5'000'000'000);
    ASSERT_EQ(got.attributes.size(), 2u);
    // The values come back in the order in which they were stored, so the year is second.
    EXPECT_EQ(got.attributes[1].name, "Audio:Year");
    EXPECT_EQ(got.attributes[1].bytes, song.attributes[1].bytes);

    // Setting a name that the entry already has replaces its value, and removing one leaves the
    // others alone: of two values one remains.
    ASSERT_EQ(store->SetAttribute(song.path, Text("Audio:Artist", "K Records")), B_OK);
    ASSERT_EQ(store->RemoveAttribute(song.path, "Audio:Year"), B_OK);
    ASSERT_EQ(store->GetFile(song.path, &got), B_OK);
    ASSERT_EQ(got.attributes.size(), 1u);
    // A text value keeps its closing zero byte: nine characters and the zero make ten bytes.
    EXPECT_EQ(got.attributes[0].bytes, std::string("K Records\0", 10));
    // Setting a value never creates the entry it belongs to.
    EXPECT_EQ(store->SetAttribute(Song("none.mp3"), Text("a", "b")), B_ENTRY_NOT_FOUND);

    // A tree is the directory and what lies below it, not its namesakes beside it.
    std::vector<StoredFile> listed;
    ASSERT_EQ(store->ListFiles(Song("Beat Happening"), &listed), B_OK);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, song.path);
    // A listing carries no values. The song still has its artist, as GetFile has just shown.
    EXPECT_TRUE(listed[0].attributes.empty());
    // The vector still holds the two files of the first listing. Four and not six shows that
    // ListFiles replaces what it is given.
    ASSERT_EQ(store->ListFiles(music_.Path(), &listed), B_OK);
    EXPECT_EQ(listed.size(), 4u);

    ASSERT_EQ(store->RenameTree(Song("Other"), Song("Moved")), B_OK);
    EXPECT_EQ(store->GetFile(Song("Moved/x.mp3"), &got), B_OK);
    int64 removed = 0;
    // Only the two files below the directory go. "Beat Happening.mp3" stays and is removed by
    // itself next, so of four entries just the renamed one is left.
    ASSERT_EQ(store->RemoveTree(Song("Beat Happening"), &removed), B_OK);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(store->RemoveFile(Song("Beat Happening.mp3")), B_OK);
    EXPECT_EQ(store->RemoveFile(Song("Beat Happening.mp3")), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 1);

    EXPECT_EQ(store->PutFile({"/elsewhere/x.mp3", 0, 0, {}}), B_BAD_VALUE);
    // This path starts with the same characters as the root but has no slash after them, so it is
    // a neighbour of the volume. A bare prefix comparison would let it in.
    EXPECT_EQ(store->PutFile({music_.Path() + "x/y.mp3", 0, 0, {}}), B_BAD_VALUE);
}

TEST_F(IndexStoreTest, AProgramsNotesAreKeptApartFromTheStoresOwnRecords) {
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_TRUE(store);
    int64 value = -1;
    EXPECT_EQ(store->GetNote("reading", &value), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(store->SetNote("reading", 2), B_OK);
    // The second value replaces the first, so 3 is what the reopened store must give.
    EXPECT_EQ(store->SetNote("reading", 3), B_OK);
    // Names of the store's own records name notes of the program alone.
    EXPECT_EQ(store->SetNote("root", 7), B_OK);
    EXPECT_EQ(store->SetNote("unfinished", 1), B_OK);
    // Closing the store makes the reads below come from the file and not from anything the first
    // object remembered.
    store.reset();

    store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetNote("reading", &value), B_OK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(store->GetNote("root", &value), B_OK);
    EXPECT_EQ(value, 7);
    std::unique_ptr<IndexStore> reader;
    ASSERT_EQ(IndexStore::OpenExisting(volume_, &reader), B_OK);  // not taken for unfinished
    EXPECT_EQ(reader->GetNote("reading", &value), B_OK);
    EXPECT_EQ(value, 3);
}

TEST_F(IndexStoreTest, TransactionCommitsAllOrNothing) {
    std::unique_ptr<IndexStore> store = Open();
    {
        // The block sets the life of the transaction. Leaving it without Commit runs the
        // destructor, which undoes both entries, so the count afterwards is 0.
        IndexStore::Transaction transaction(*store);
        ASSERT_EQ(transaction.InitCheck(), B_OK);
        ASSERT_EQ(store->PutFile({Song("a.mp3"), 0, 0, {Text("Audio:Genre", "Indie")}}), B_OK);
        ASSERT_EQ(store->PutFile({Song("b.mp3"), 0, 0, {}}), B_OK);
    }  // not committed
    int64 count = -1;
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 0);
    {
        IndexStore::Transaction transaction(*store);
        // The name Audio:Genre was first stored in the transaction that was undone. An id
        // remembered from then would stand for nothing, so the name is read back below as well as
        // the entry.
        ASSERT_EQ(store->PutFile({Song("a.mp3"), 0, 0, {Text("Audio:Genre", "Indie")}}), B_OK);
        ASSERT_EQ(transaction.Commit(), B_OK);
    }
    StoredFile got;
    ASSERT_EQ(store->GetFile(Song("a.mp3"), &got), B_OK);
    ASSERT_EQ(got.attributes.size(), 1u);
    EXPECT_EQ(got.attributes[0].name, "Audio:Genre");
    // One bad entry undoes the whole batch.
    EXPECT_EQ(store->PutFiles({{Song("c.mp3"), 0, 0, {}}, {"/outside", 0, 0, {}}}), B_BAD_VALUE);
    // The good entry came first in the batch and must be gone along with the bad one.
    EXPECT_EQ(store->GetFile(Song("c.mp3"), &got), B_ENTRY_NOT_FOUND);
}

TEST_F(IndexStoreTest, FailingCallInsideATransactionUndoesItselfAlone) {
    std::unique_ptr<IndexStore> store = Open();
    // Stored before the transaction begins, so that the removal inside it has a committed entry to
    // work on.
    ASSERT_EQ(store->PutFile({Song("old.mp3"), 0, 0, {}}), B_OK);
    {
        IndexStore::Transaction transaction(*store);
        ASSERT_EQ(transaction.InitCheck(), B_OK);
        ASSERT_EQ(store->PutFile({Song("a.mp3"), 0, 0, {Text("Audio:Genre", "Indie")}}), B_OK);
        // An entry another process removed meanwhile, a value of a file without an entry, a
        // batch with one bad entry, a rename of nothing: each fails as it would alone.
        EXPECT_EQ(store->RemoveFile(Song("gone.mp3")), B_ENTRY_NOT_FOUND);
        EXPECT_EQ(store->SetAttribute(Song("gone.mp3"), Text("Audio:Genre", "x")),
                  B_ENTRY_NOT_FOUND);
        // The good entry brings an attribute name that the store has not seen. When the batch is
        // undone that name goes too, and the later entry b.mp3 has to be able to add it again.
        EXPECT_EQ(store->PutFiles({{Song("c.mp3"), 0, 0, {Text("Audio:Mood", "new name")}},
                                   {"/outside", 0, 0, {}}}),
                  B_BAD_VALUE);
        EXPECT_EQ(store->RenameTree(Song("none"), Song("other")), B_ENTRY_NOT_FOUND);
        // After four failed calls the transaction must still take changes and commit them.
        ASSERT_EQ(store->RemoveFile(Song("old.mp3")), B_OK);
        ASSERT_EQ(store->PutFile({Song("b.mp3"), 0, 0, {Text("Audio:Mood", "calm")}}), B_OK);
        ASSERT_EQ(transaction.Commit(), B_OK);
    }
    std::vector<StoredFile> files;
    ASSERT_EQ(store->ListFiles(music_.Path(), &files), B_OK);
    // What is left is a.mp3 and b.mp3: old.mp3 was removed inside the transaction, and c.mp3 went
    // with its batch.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, Song("a.mp3"));
    EXPECT_EQ(files[1].path, Song("b.mp3"));
    StoredFile got;
    ASSERT_EQ(store->GetFile(Song("b.mp3"), &got), B_OK);
    ASSERT_EQ(got.attributes.size(), 1u);
    EXPECT_EQ(got.attributes[0].name, "Audio:Mood");  // the name of the undone batch, again
    EXPECT_EQ(got.attributes[0].bytes, std::string("calm", 5));

    // Another connection sees it all, committed once.
    std::unique_ptr<IndexStore> reader = Open();
    int64 count = -1;
    ASSERT_EQ(reader->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(IndexStoreTest, FullDiskInsideATransactionNeverCommitsPartOfIt) {
    // A file system this small fills up after a few dozen entries, and filling it disturbs nothing
    // else on the machine.
    LoopMount data("tmpfs", "size=256k");
    // Mounting needs rights that the test may not have, and then there is nothing to try.
    if (!data.Mounted()) {
        GTEST_SKIP() << "mounting refused";
    }
    // Has to come before Open, so that the store is created on the small file system.
    setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_TRUE(store);
    int stored = 0;
    status_t failed = B_OK;
    status_t committed = B_OK;
    {
        IndexStore::Transaction transaction(*store);
        ASSERT_EQ(transaction.InitCheck(), B_OK);
        // A thousand such comments come to 3,000,000 bytes against the 262,144 of the mount. The
        // loop therefore ends by the full disk and not by its limit.
        const std::string comment(3000, 'c');
        for (int i = 0; i < 1000 && failed == B_OK; ++i) {
            failed = store->PutFile({Song("song " + std::to_string(i) + ".mp3"),
                                     0,
                                     0,
                                     {Text("Audio:Comment", comment)}});
            // Counts the successes alone, so the call that failed is not expected in the store.
            stored += failed == B_OK ? 1 : 0;
        }
        ASSERT_EQ(failed, B_DEVICE_FULL);
        // SQLite may have ended the transaction at the failure: then nothing of it may be
        // stored, this entry included.
        store->PutFile({Song("after.mp3"), 0, 0, {}});
        committed = transaction.Commit();
    }
    int64 count = -1;
    // A fresh connection counts what really was committed, not what the writing one believes.
    ASSERT_EQ(Open()->CountFiles(&count), B_OK);
    // Two outcomes are right. If 40 songs went in before the failure, a successful commit must
    // show 41 entries with after.mp3, and a failed one must show 0. Any number between means that
    // a part was committed.
    EXPECT_TRUE((committed == B_OK && count == stored + 1) || (committed != B_OK && count == 0))
        << "committed " << committed << ", " << count << " of " << stored + 1 << " entries";
}

TEST_F(IndexStoreTest, StoreIsInWalModeAndReadableWhileAnotherProcessWrites) {
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_EQ(store->PutFile({Song("first.mp3"), 0, 0, {}}), B_OK);
    // A plain SQLite connection plays the other program, so the check of the journal mode does not
    // rest on the store's own code. WAL mode is recorded in the database file, which is why this
    // connection sees it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(IndexStore::PathFor(volume_).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    // Another process holds a write transaction open: reading goes on.
    sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM files;", nullptr, nullptr, nullptr);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The reader is a process of its own and opens the store while the write lock is held, so Open
    // itself must not wait for that lock.
    const pid_t pid = fork();
    if (pid == 0) {
        std::unique_ptr<IndexStore> reader;
        int64 count = -1;
        // The deletion is not committed yet, so the reader must still count the one file.
        const bool ok = IndexStore::Open(volume_, &reader) == B_OK &&
                        reader->CountFiles(&count) == B_OK && count == 1;
        // _exit skips the destructors and exit handlers copied from the parent, which would
        // otherwise act on its open connections a second time. The result travels in the exit
        // status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Commits only after the child has finished; any earlier and the child could rightly have
    // counted 0.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    close(pipeFds[0]);
    close(pipeFds[1]);
    int64 count = -1;
    // The connection that was open all along must see the other writer's change as soon as it is
    // committed.
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(IndexStoreTest, DamagedOrForeignStoreIsReportedAndRebuilt) {
    const std::string file = IndexStore::PathFor(volume_);
    {
        // The block closes the store before its file is damaged.
        std::unique_ptr<IndexStore> store = Open();
        ASSERT_EQ(store->CreateIndex("Audio:Artist", B_STRING_TYPE), B_OK);
    }
    // A plain function pointer is enough here, since the lambdas below capture nothing and get the
    // file as an argument.
    struct Damage {
        const char* what;
        void (*make)(const std::string& file);
    };
    const Damage damages[] = {
        {"garbage",
         [](const std::string& f) {
             WriteFile(f + ".new", std::string(8192, '\x5a'));
             rename((f + ".new").c_str(), f.c_str());
         }},
        {"truncated header",
         [](const std::string& f) {
             // An SQLite header is 100 bytes long, so 40 leave a proper beginning with the rest
             // missing.
             WriteFile(f + ".new", ReadFile(f).substr(0, 40));
             rename((f + ".new").c_str(), f.c_str());
         }},
        {"another program's database",
         [](const std::string& f) {
             // The result is a perfectly sound database, so the store can tell that it is foreign
             // only by what it holds.
             unlink(f.c_str());
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE songs(x)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    int round = 0;
    for (const Damage& damage : damages) {
        ++round;
        // The log and its shared memory belong to the file as it was. Left behind, SQLite could
        // play the old log into the damaged file and change what is being tested.
        unlink((file + "-wal").c_str());
        unlink((file + "-shm").c_str());
        damage.make(file);
        std::unique_ptr<IndexStore> store;
        EXPECT_EQ(IndexStore::Open(volume_, &store), B_BAD_INDEX_STORE) << damage.what;
        index_info info;
        // The built-in name answers when there is no store at all, but a damaged one must not be
        // passed over like that.
        EXPECT_EQ(fs_stat_index(volume_.Device(), "name", &info), B_BAD_INDEX_STORE) << damage.what;
        ASSERT_EQ(IndexStore::Rebuild(volume_), B_OK) << damage.what;
        ASSERT_EQ(IndexStore::Open(volume_, &store), B_OK) << damage.what;
        EXPECT_EQ(store->PutFile({Song("a.mp3"), 0, 0, {}}), B_OK);
        EXPECT_EQ(fs_stat_index(volume_.Device(), "name", &info), B_OK) << damage.what;
        // Each damaged copy is kept under a number of its own, 0600 as the store was.
        struct stat kept {};
        // round is raised before use, so the three kinds of damage leave copies 1, 2 and 3.
        EXPECT_EQ(stat((file + ".damaged." + std::to_string(round)).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 0777, 0600u) << damage.what;
    }
    // Never over an earlier copy, and only the newest few are kept.
    ASSERT_EQ(IndexStore::KeepAside(volume_), B_OK);
    // The call above made copy 4. With three copies kept, 4 - 3 = 1, so number 1 must be gone and
    // 2 to 4 must be there.
    for (int number = 1; number <= 4; ++number) {
        struct stat kept {};
        EXPECT_EQ(stat((file + ".damaged." + std::to_string(number)).c_str(), &kept) == 0,
                  number > 4 - IndexStore::kKeptDamaged)
            << number;
    }
    // Rebuilding a sound store keeps its catalogue and empties its entries.
    ASSERT_EQ(IndexStore::Rebuild(volume_), B_OK);
    std::unique_ptr<IndexStore> store = Open();
    int64 count = -1;
    ASSERT_EQ(store->CountFiles(&count), B_OK);
    EXPECT_EQ(count, 0);
}

// Copies kept under numbers that no machine integer holds, planted or left by an older
// program: each is counted and pruned as any other, and the numbering goes on after it.
TEST_F(IndexStoreTest, DamagedCopiesOfAnyNumberAreCountedAndPruned) {
    const std::string file = IndexStore::PathFor(volume_);
    // A Linux file name holds at most 255 bytes. What the store's own name and the nine characters
    // of ".damaged." leave is filled with nines: a name of 20 characters would leave 226 of them.
    const std::string longest(255 - (file.size() - file.rfind('/') - 1) - 9, '9');
    struct Case {
        const char* what;
        std::vector<std::string> planted;
        std::vector<std::string> made;  // the numbers of four copies kept one after another
        std::vector<std::string> left;  // the copies there at the end
    };
    // In the first case 18446744073709551615 is the largest unsigned 64-bit number, so counting on
    // must carry past it, and the zeros of 0007 must not hide that copy. In the second no greater
    // number fits into a file name, so numbering starts again at 1, and the planted copy still has
    // to go before the new ones.
    const Case cases[] = {
        {"past 64 bits",
         {"18446744073709551615", "0007"},
         {"18446744073709551616", "18446744073709551617", "18446744073709551618",
          "18446744073709551619"},
         {"18446744073709551617", "18446744073709551618", "18446744073709551619"}},
        {"the longest name a file can have", {longest}, {"1", "2", "3", "4"}, {"2", "3", "4"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Makes sure that a store is there and closes it at once.
        Open().reset();
        // Clears the copies of the case before, which would otherwise shift the numbers expected
        // here.
        for (const std::string& number : damaged_copies::Numbers(file)) {
            unlink((file + ".damaged." + number).c_str());
        }
        for (const std::string& number : test.planted) {
            WriteFile(file + ".damaged." + number, "planted");
            WriteFile(file + ".damaged." + number + "-wal", "planted");
        }
        for (const std::string& number : test.made) {
            // Each copy needs a store to set aside, so one is opened and closed before every
            // round.
            Open().reset();
            std::string kept;
            ASSERT_EQ(IndexStore::KeepAside(volume_, &kept), B_OK);
            EXPECT_EQ(kept, file + ".damaged." + number);
        }
        EXPECT_EQ(damaged_copies::Numbers(file), test.left);
        // Pruning a copy takes its log along, or logs without a database would pile up.
        EXPECT_EQ(access((file + ".damaged.0007-wal").c_str(), F_OK), -1);
    }
}

TEST_F(IndexStoreTest, UnwritableDataHomeGivesAStatus) {
    chmod(home_.Data().c_str(), 0500);
    // A process that has given up root cannot take it back, so a child does it. Root has to be
    // given up because it may write whatever the mode bits say.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is changed, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            // A status of its own tells a failed change of user from a wrong answer of the store.
            // The test fails on both.
            _exit(125);
        }
        std::unique_ptr<IndexStore> store;
        _exit(IndexStore::Open(volume_, &store) == B_PERMISSION_DENIED ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Put back before the check, so that the directory is usable again whatever the result.
    chmod(home_.Data().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace {

// Runs SQL on the store file itself, as damage or an older program would leave it.
void Sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // A fatal assertion leaves only this helper. The calling test runs on with the failure
    // recorded.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
    // SQLite allocates the message, so it is freed after it has been printed. On success the
    // pointer is null, which sqlite3_free accepts.
    sqlite3_free(error);
    sqlite3_close(db);
}

// Flips one bit of a row's values blob.
void FlipBit(const std::string& file, const std::string& path, size_t byte, int bit) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT attributes FROM files WHERE path = ?1", -1, &statement, nullptr);
    // Paths are stored as blobs relative to the volume's root. SQLite never finds a text equal to
    // a blob, so binding the path as text would match no row.
    sqlite3_bind_blob(statement, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // Copied at once, because SQLite's pointer to the column dies with the statement.
    std::string blob(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                     size_t(sqlite3_column_bytes(statement, 0)));
    sqlite3_finalize(statement);
    ASSERT_LT(byte, blob.size());
    blob[byte] = char(blob[byte] ^ (1 << bit));
    // Written past the store's own code, so the checksum in the row stays that of the old bytes.
    sqlite3_prepare_v2(db, "UPDATE files SET attributes = ?2 WHERE path = ?1", -1, &statement,
                       nullptr);
    sqlite3_bind_blob(statement, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// The values blob begins with eight bytes of checksum, 0 to 7, and the name's id follows in byte
// 8. Byte 9, flipped below, thus belongs to the type code, and bit 2 changes it by 4.
TEST_F(IndexStoreTest, EachRowCarriesAChecksumOfItsValues) {
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_EQ(store->PutFiles({{Song("a.mp3"), 10, 20, {Text("Audio:Artist", "Abba")}},
                               {Song("b.mp3"), 11, 21, {Int32("Audio:Year", 1990)}},
                               {Song("c.mp3"), 12, 22, {Text("Audio:Artist", "Cher")}}}),
              B_OK);
    store.reset();
    const std::string file = IndexStore::PathFor(volume_);
    // Damage of every kind the checksum covers, each in a row of its own: the type code of
    // a value (a byte after the checksum and the name's id), the size, the time, and the
    // name that an id stands for.
    FlipBit(file, "a.mp3", 9, 2);
    Sql(file, "UPDATE files SET size = 13 WHERE path = CAST('b.mp3' AS BLOB);");
    store = Open();
    std::vector<StoredFile> files;
    int64 damaged = 0;
    ASSERT_EQ(store->ListFiles(music_.Path(), &files, &damaged), B_OK);
    // Damaged rows stay in the listing, with their size and time made invalid, so that their files
    // are not taken for missing.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(damaged, 2);
    EXPECT_EQ(files[0].modified, -1);  // read again by the next index
    EXPECT_EQ(files[1].size, -1);
    EXPECT_EQ(files[2].modified, 22);
    StoredFile entry;
    // Asked for one entry, the store reports the damage instead of handing out values that may be
    // wrong.
    EXPECT_EQ(store->GetFile(Song("a.mp3"), &entry), B_BAD_INDEX_STORE);
    EXPECT_EQ(store->GetFile(Song("c.mp3"), &entry), B_OK);
    // A search never answers from it: the volume reports damage.
    BQuery query;
    ASSERT_EQ(query.SetVolume(&volume_), B_OK);
    // Only c.mp3 matches, and its row is sound. The search must fail all the same, because a
    // damaged row might have matched too.
    ASSERT_EQ(query.SetPredicate("(Audio:Artist=='Cher')"), B_OK);
    EXPECT_EQ(query.Fetch(), B_BAD_INDEX_STORE);
    // Storing the file again mends its row.
    ASSERT_EQ(store->PutFiles({{Song("a.mp3"), 10, 20, {Text("Audio:Artist", "Abba")}},
                               {Song("b.mp3"), 11, 21, {Int32("Audio:Year", 1990)}}}),
              B_OK);
    ASSERT_EQ(store->ListFiles(music_.Path(), &files, &damaged), B_OK);
    EXPECT_EQ(damaged, 0);
    // The name an id stands for is covered too.
    Sql(file, "UPDATE names SET name = 'Audio:Artisv' WHERE name = 'Audio:Artist';");
    store = Open();
    ASSERT_EQ(store->ListFiles(music_.Path(), &files, &damaged), B_OK);
    // The changed name is used by a.mp3 and c.mp3, whose checksums no longer fit. b.mp3 has only a
    // year and stays sound.
    EXPECT_EQ(damaged, 2);
}

TEST_F(IndexStoreTest, AStoreFromBeforeChecksumsIsReadAndSealedByItsFirstWriter) {
    std::unique_ptr<IndexStore> store = Open();
    ASSERT_EQ(store->PutFile({Song("a.mp3"), 10, 20, {Text("Audio:Artist", "Abba")}}), B_OK);
    store.reset();
    const std::string file = IndexStore::PathFor(volume_);
    // substr counts from 1, so starting at 9 drops the eight bytes of checksum. The version has to
    // go back to 1 along with them, or the first bytes of the values would be read as a checksum.
    Sql(file, "UPDATE files SET attributes = substr(attributes, 9); PRAGMA user_version = 1;");
    std::unique_ptr<IndexStore> reader;
    ASSERT_EQ(IndexStore::OpenExisting(volume_, &reader), B_OK);
    StoredFile entry;
    // The reader has no checksum to compare and must still give the values as they were stored.
    ASSERT_EQ(reader->GetFile(Song("a.mp3"), &entry), B_OK);
    ASSERT_EQ(entry.attributes.size(), 1u);
    EXPECT_EQ(entry.attributes[0].bytes, std::string("Abba", 5));
    reader.reset();
    // Opening for writing brings the store to the present layout, and the values must come through
    // unchanged.
    store = Open();
    ASSERT_EQ(store->GetFile(Song("a.mp3"), &entry), B_OK);
    EXPECT_EQ(entry.attributes[0].bytes, std::string("Abba", 5));
    store.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // Version 2 is the layout with checksums, so later opens will check the rows.
    EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

}  // namespace
