// The snapshot built from a real store read in ranges on several connections: the very
// snapshot (and image) that reading it on one connection gives, as is the image written part
// by part straight from the store; one state of the store even when a commit comes between
// the connections' starts; and a damaged entry in any range reported as such.
#include "platform/storage/snapshot/QuerySnapshot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "../StorageTestSupport.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

using namespace storage_test;

namespace {

constexpr size_t kFiles = 3000;
const std::string kArtists[] = {"Beat Happening", "Beyoncé", "日本の歌", "The BEATLES",
                                "Pavement",       "ÆON",     "",         "Heartbeat"};

class SnapshotLoaderTest : public ::testing::Test {
protected:
    SnapshotLoaderTest() : home_({music_.Path()}) {
        BVolumeRoster roster;
        roster.GetNextVolume(&volume_);
        EXPECT_EQ(IndexStore::Open(volume_, &store_), B_OK);
        EXPECT_EQ(store_->CreateIndex("Audio:Artist", B_STRING_TYPE), B_OK);
        EXPECT_EQ(store_->CreateIndex("Audio:Title", B_STRING_TYPE), B_OK);
        EXPECT_EQ(store_->CreateIndex("Audio:Year", B_INT32_TYPE), B_OK);
        EXPECT_EQ(store_->CreateIndex("Audio:Gain", B_DOUBLE_TYPE), B_OK);
        // Values that come back across the whole store, values of one file each, files
        // without a value, values of another type than their index's, folders of every depth.
        std::vector<StoredFile> files;
        for (size_t i = 0; i < kFiles; ++i) {
            StoredFile file;
            const std::string& artist = kArtists[(i * 7) % std::size(kArtists)];
            file.path = i % 97 == 0
                            ? Song("loose " + std::to_string(i) + ".mp3")
                            : Song("folder " + std::to_string((i * 7) % 8) + "/album " +
                                   std::to_string(i % 13) + "/" + std::to_string(i) + " Song.mp3");
            file.size = int64(i * 31);
            file.modified = (int64(i) - 50) * 1000000007LL;
            if (i % 11 != 0) {
                file.attributes.push_back(Text("Audio:Artist", artist));
            }
            file.attributes.push_back(Text("Audio:Title", "Title " + std::to_string(i * 7919)));
            if (i % 5 == 0) {
                file.attributes.push_back(Text("Audio:Year", "not a number"));
            } else {
                file.attributes.push_back(
                    Number("Audio:Year", B_INT32_TYPE, int32(1950 + (i * 13) % 70)));
            }
            if (i % 3 == 0) {
                file.attributes.push_back(Number("Audio:Gain", B_DOUBLE_TYPE, double(i % 17) / 4));
            }
            file.attributes.push_back(Text("Audio:Comment", "not indexed"));
            files.push_back(std::move(file));
        }
        EXPECT_EQ(store_->PutFiles(files), B_OK);
        // Stamps of some folders, one of which holds no entry of its own.
        EXPECT_EQ(store_->SetFolderStamps(music_.Path(), {{Song("folder 3/album 5"), 7, 11, 13},
                                                          {Song("folder 3"), 7, 12, 14},
                                                          {music_.Path(), 7, 2, 15}}),
                  B_OK);
    }
    // The stamp of the directory of the row with that relative path ("" when none).
    static std::string StampOfRow(const QuerySnapshot& snapshot, const std::string& relative) {
        for (size_t row = 0; row < snapshot.Count(); ++row) {
            if (snapshot.RelativePath(row) == relative) {
                QuerySnapshot::Stamp stamp{};
                if (!snapshot.StampOf(snapshot.DirectoryOf(row), &stamp)) {
                    return "";
                }
                return std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
                       std::to_string(stamp.changed);
            }
        }
        return "no row";
    }

    std::string Song(const std::string& relative) const { return music_ / relative; }

    std::unique_ptr<IndexStore::Database> Connect() const {
        std::unique_ptr<IndexStore::Database> database;
        EXPECT_EQ(IndexStore::Database::Open(IndexStore::PathFor(volume_), volume_.RootPath(),
                                             IndexStore::Database::Access::Read, &database),
                  B_OK);
        return database;
    }

    // Reads the store on one connection, or in ranges of `rangeRows` on `readers`.
    status_t Load(size_t readers, size_t rangeRows, std::shared_ptr<QuerySnapshot>* snapshot,
                  size_t* ranges = nullptr, std::function<void()> beforeReaders = {}) const {
        std::unique_ptr<IndexStore::Database> database = Connect();
        QuerySnapshot::LoadOptions options;
        options.parallelFrom = readers > 1 ? 0 : SIZE_MAX;
        options.readers = readers;
        options.rangeRows = rangeRows;
        options.ranges = ranges;
        options.beforeReaders = std::move(beforeReaders);
        return database ? QuerySnapshot::Load(*database, snapshot, options) : B_ERROR;
    }

    // The image the snapshot writes.
    std::string Image(const QuerySnapshot& snapshot) const {
        const std::string path = music_ / "image";
        EXPECT_EQ(snapshot.WriteImage(path, 1), B_OK);
        return ReadFile(path);
    }

    // Spoils the stored values of the entry at that relative path, as a bad disk would,
    // keeping them decodable.
    void Damage(const std::string& relative) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(IndexStore::PathFor(volume_).c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE files SET attributes = substr(attributes, 1, 8) || "
                                     "substr(attributes, 9, 1) || x'00' || substr(attributes, 11)"
                                     " WHERE path = ?1",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(statement, 1, relative.data(), int(relative.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    TempDir music_;
    IsolatedHome home_;
    BVolume volume_;
    std::unique_ptr<IndexStore> store_;
};

}  // namespace

TEST_F(SnapshotLoaderTest, RangesOnSeveralConnectionsGiveTheSnapshotOfOnePass) {
    std::shared_ptr<QuerySnapshot> serial;
    size_t ranges = 0;
    ASSERT_EQ(Load(1, 0, &serial, &ranges), B_OK);
    EXPECT_EQ(ranges, 1u);
    ASSERT_EQ(serial->Count(), kFiles);
    const std::string image = Image(*serial);
    // Ranges of one row, of a few rows, of sizes that do not divide the store, and one range
    // holding all of it; more readers than ranges too.
    for (const size_t rangeRows : {1, 7, 256, 1000, 2999, 3000, 5000}) {
        for (const size_t readers : {2, 5}) {
            std::shared_ptr<QuerySnapshot> parallel;
            ASSERT_EQ(Load(readers, rangeRows, &parallel, &ranges), B_OK);
            if (ranges > 1) {
                EXPECT_EQ(ranges, (kFiles + rangeRows - 1) / rangeRows) << rangeRows;
            }
            ASSERT_EQ(parallel->Count(), kFiles);
            EXPECT_EQ(Image(*parallel), image) << rangeRows << " rows a range, " << readers;
        }
    }
    // The image that ostrell writes straight from the store, part by part, is the same.
    {
        std::unique_ptr<IndexStore::Database> database = Connect();
        ASSERT_TRUE(database);
        const std::string path = music_ / "written";
        ASSERT_EQ(QuerySnapshot::WriteImageOf(*database, path, 1), B_OK);
        EXPECT_EQ(ReadFile(path), image);
    }
    std::shared_ptr<QuerySnapshot> split;
    ASSERT_EQ(Load(5, 1000, &split, &ranges), B_OK);
    EXPECT_EQ(ranges, 3u);
    // And what the snapshot says is what was stored.
    predicate::Value value;
    for (size_t row = 0; row < split->Count(); ++row) {
        StoredFile file;
        ASSERT_EQ(store_->GetFile(music_ / split->RelativePath(row), &file), B_OK);
        EXPECT_EQ(split->Value(row, "size", &value), B_OK);
        EXPECT_EQ(value.integer, file.size);
        for (const StoredAttribute& attribute : file.attributes) {
            if (attribute.name == "Audio:Title") {
                ASSERT_EQ(split->Value(row, "Audio:Title", &value), B_OK);
                EXPECT_EQ(std::string(value.text) + std::string(1, '\0'), attribute.bytes);
            }
        }
    }
}

TEST_F(SnapshotLoaderTest, CommitBetweenTheConnectionsStartsGivesNoMixedSnapshot) {
    std::shared_ptr<QuerySnapshot> before;
    ASSERT_EQ(Load(1, 0, &before), B_OK);
    const std::string image = Image(*before);
    // Another program commits after this load's read began and before its readers begin:
    // a file is added at the front, and one of the last is changed.
    std::shared_ptr<QuerySnapshot> loaded;
    size_t ranges = 0;
    ASSERT_EQ(Load(4, 100, &loaded, &ranges,
                   [this] {
                       std::unique_ptr<IndexStore> writer;
                       ASSERT_EQ(IndexStore::Open(volume_, &writer), B_OK);
                       StoredFile added;
                       added.path = Song("!first.mp3");
                       ASSERT_EQ(writer->PutFile(added), B_OK);
                       ASSERT_EQ(writer->SetAttribute(Song("loose 2910.mp3"),
                                                      Text("Audio:Artist", "Changed")),
                                 B_OK);
                   }),
              B_OK);
    // Read on the one connection, all of it in the state before the commit.
    EXPECT_EQ(ranges, 1u);
    EXPECT_EQ(loaded->Count(), kFiles);
    EXPECT_EQ(Image(*loaded), image);

    // A load inside a write that is not committed yet reads that write, on its connection.
    {
        std::unique_ptr<IndexStore::Database> writer;
        ASSERT_EQ(IndexStore::Database::Open(IndexStore::PathFor(volume_), volume_.RootPath(),
                                             IndexStore::Database::Access::Write, &writer),
                  B_OK);
        ASSERT_EQ(writer->Begin(), B_OK);
        StoredFile added;
        added.path = Song("!uncommitted.mp3");
        ASSERT_EQ(writer->Put(added), B_OK);
        QuerySnapshot::LoadOptions options;
        options.parallelFrom = 0;
        options.rangeRows = 100;
        options.ranges = &ranges;
        ASSERT_EQ(QuerySnapshot::Load(*writer, &loaded, options), B_OK);
        EXPECT_EQ(ranges, 1u);
        ASSERT_EQ(loaded->Count(), kFiles + 2);
        EXPECT_EQ(loaded->RelativePath(1), "!uncommitted.mp3");
        writer->Rollback();
    }

    // The next load reads the new state, in ranges again.
    ASSERT_EQ(Load(4, 100, &loaded, &ranges), B_OK);
    EXPECT_GT(ranges, 1u);
    ASSERT_EQ(loaded->Count(), kFiles + 1);
    EXPECT_EQ(loaded->RelativePath(0), "!first.mp3");
    std::shared_ptr<QuerySnapshot> serial;
    ASSERT_EQ(Load(1, 0, &serial), B_OK);
    EXPECT_EQ(Image(*loaded), Image(*serial));
}

TEST_F(SnapshotLoaderTest, DamagedEntryInAnyRangeIsReportedAsDamage) {
    std::shared_ptr<QuerySnapshot> snapshot;
    ASSERT_EQ(Load(1, 0, &snapshot), B_OK);
    // In the first range, one within, one at a range's start and one in the last.
    const size_t rows[] = {0, 1234, 1500, kFiles - 1};
    std::vector<std::string> paths;
    for (const size_t row : rows) {
        paths.push_back(snapshot->RelativePath(row));
    }
    for (const std::string& path : paths) {
        Damage(path);
        for (const size_t readers : {1, 4}) {
            std::shared_ptr<QuerySnapshot> loaded;
            size_t ranges = 0;
            EXPECT_EQ(Load(readers, 300, &loaded, &ranges), B_BAD_INDEX_STORE)
                << path << ", " << readers;
            EXPECT_EQ(loaded, nullptr);
            EXPECT_EQ(ranges > 1, readers > 1);
        }
    }
}

TEST_F(SnapshotLoaderTest, FolderStampsComeWithTheSnapshotAndItsImageUnlessDamaged) {
    std::shared_ptr<QuerySnapshot> loaded;
    ASSERT_EQ(Load(1, 0, &loaded), B_OK);
    const std::string stamped = "folder 3/album 5/5 Song.mp3";
    const std::string other = "folder 7/album 1/1 Song.mp3";
    const std::string loose = "loose 0.mp3";
    EXPECT_EQ(StampOfRow(*loaded, stamped), "7 11 13");
    EXPECT_EQ(StampOfRow(*loaded, loose), "7 2 15");
    EXPECT_EQ(StampOfRow(*loaded, other), "");
    const std::string path = music_ / "image";
    ASSERT_EQ(loaded->WriteImage(path, 1), B_OK);
    std::shared_ptr<QuerySnapshot> mapped;
    ASSERT_EQ(QuerySnapshot::ReadImage(path, 1, &mapped), B_OK);
    EXPECT_EQ(StampOfRow(*mapped, stamped), "7 11 13");
    EXPECT_EQ(StampOfRow(*mapped, other), "");
    // A byte of the stamps' section spoilt: no stamp is taken from it, the rest answers.
    std::string image = ReadFile(path);
    const uint32_t sections = [&] {
        uint32_t count = 0;
        std::memcpy(&count, image.data() + 32, 4);
        return count;
    }();
    uint64_t at = 0;
    for (uint32_t i = 0; i < sections; ++i) {
        uint32_t kind = 0;
        std::memcpy(&kind, image.data() + 56 + i * 32, 4);
        if (kind == 18) {
            std::memcpy(&at, image.data() + 56 + i * 32 + 8, 8);
        }
    }
    ASSERT_NE(at, 0u);
    image[at + 8] ^= 1;
    WriteFile(path, image);
    ASSERT_EQ(QuerySnapshot::ReadImage(path, 1, &mapped), B_OK);
    EXPECT_EQ(StampOfRow(*mapped, stamped), "");
    EXPECT_EQ(StampOfRow(*mapped, loose), "");
    EXPECT_EQ(QuerySnapshot::CheckImage(path, 1), B_BAD_DATA);
}
