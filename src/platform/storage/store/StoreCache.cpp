/*
 * Keeps for the root of each volume one entry with a read-only connection, a writing connection
 * and the snapshot queries are answered from. A query locks the entry, reconnects if the store
 * file was replaced, and reuses the snapshot while neither SQLite's data version nor the entry's
 * own generation has moved; otherwise it loads a saved image or the rows. Attribute writes go
 * through the second connection in one transaction each and bump that generation on success, which
 * makes the next query load again. New images are written on a background thread that holds its
 * own reference to the snapshot.
 */
#include "platform/storage/store/StoreCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/IndexUpdates.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace store_cache {

namespace {

// The entry's lock guards the connections, the snapshot and what was noted of them. The generation
// is atomic because Changed bumps it without taking that lock, so it can move while a snapshot is
// being loaded.
struct Entry {
    std::mutex lock;
    std::string root;
    std::unique_ptr<IndexStore::Database> database;  // read-only: what searches read
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    std::unique_ptr<IndexStore::Database> writer;  // for attribute writes through BNode
    dev_t writerDevice = 0;
    ino_t writerInode = 0;
    std::shared_ptr<const QuerySnapshot> snapshot;
    int64 loadedVersion = -1;
    uint64_t loadedGeneration = 0;
    std::atomic<uint64_t> generation{1};
    // The store generation whose image was found damaged: not to be read again.
    int64 damagedImage = -1;
};

// This lock guards just the map. Nothing here erases an entry, so a root keeps the same entry, and
// with it the same lock, for the life of the process.
struct Cache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Entry>> entries;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Finds or makes the entry under the map's lock and returns it unlocked. The caller locks it
// afterwards, so a slow load of one volume does not hold up queries on another.
std::shared_ptr<Entry> EntryFor(const std::string& root) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    std::shared_ptr<Entry>& entry = cache.entries[root];
    if (!entry) {
        entry = std::make_shared<Entry>();
        entry->root = root;
    }
    return entry;
}

// Opens the read-only connection of the entry, or opens it again when the file was
// replaced. B_OK with no connection when the volume has no store (or an empty or unfinished
// one). Called with the entry locked.
status_t Connect(Entry& entry) {
    const std::string file = store_paths::StoreFile(entry.root);
    struct stat info {};
    // With no store file there is nothing to read or write: both connections and the snapshot go,
    // so that none of them outlives the file it was opened on.
    if (lstat(file.c_str(), &info) != 0) {
        entry.database.reset();
        entry.writer.reset();
        entry.snapshot.reset();
        return errno == ENOENT ? B_OK : StatusFromErrno(errno);
    }
    // Device and inode tell a replaced file from the same one under the same path. A connection
    // opened as unchanging does not notice commits, so it is kept only while its conditions still
    // hold.
    if (entry.database && info.st_dev == entry.fileDevice && info.st_ino == entry.fileInode &&
        (!entry.database->Unchanging() || IndexStore::Database::StaysUnchanging(file) == B_OK)) {
        return B_OK;
    }
    // The snapshot goes with the connection, since data versions can be compared only within one
    // connection.
    entry.database.reset();
    entry.snapshot.reset();
    std::unique_ptr<IndexStore::Database> database;
    const status_t status =
        IndexStore::Database::Open(file, entry.root, IndexStore::Database::Access::Read, &database);
    if (status == B_ENTRY_NOT_FOUND) {
        return B_OK;
    }
    if (status != B_OK) {
        return status;
    }
    entry.database = std::move(database);
    // These facts were taken before the file was opened. If it was replaced in between, they are
    // those of the older file, the next call finds a mismatch and the connection is opened again.
    entry.fileDevice = info.st_dev;
    entry.fileInode = info.st_ino;
    return B_OK;
}

// The writing connection, for the attribute writes through BNode: opened only when a store
// exists, never creating one. Called with the entry locked.
IndexStore::Database* ConnectWriter(Entry& entry) {
    const std::string file = store_paths::StoreFile(entry.root);
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0) {
        entry.writer.reset();
        return nullptr;
    }
    // The writer has its own device and inode because the two connections are opened at different
    // times and may stand on different files for a while.
    if (entry.writer && info.st_dev == entry.writerDevice && info.st_ino == entry.writerInode) {
        return entry.writer.get();
    }
    entry.writer.reset();
    std::unique_ptr<IndexStore::Database> database;
    if (IndexStore::Database::Open(file, entry.root, IndexStore::Database::Access::Write,
                                   &database) != B_OK) {
        return nullptr;
    }
    entry.writer = std::move(database);
    entry.writerDevice = info.st_dev;
    entry.writerInode = info.st_ino;
    return entry.writer.get();
}

// Images are written beside the query that loaded the snapshot, not before its answers: one
// thread at a time, and the process waits for the last one as it ends, so no image is left
// half written (a half-written one would be refused anyway).
class ImageWriters {
public:
    // A thread object destroyed while still joinable ends the process through std::terminate, so
    // the last writer is joined first.
    ~ImageWriters() {
        std::lock_guard<std::mutex> guard(lock_);
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    void Wait() {
        std::lock_guard<std::mutex> guard(lock_);
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    // Joins the earlier writer before starting the next, so a caller can wait here for a whole
    // image. Joining under the lock cannot deadlock, as the thread itself does not take it.
    void Write(std::shared_ptr<const QuerySnapshot> snapshot, std::string path, int64 generation) {
        std::lock_guard<std::mutex> guard(lock_);
        if (writer_.joinable()) {
            writer_.join();
        }
        // The captures are owned by the thread: the entry may put the snapshot aside while its
        // image is still being written.
        writer_ = std::thread([snapshot = std::move(snapshot), path = std::move(path), generation] {
            snapshot->WriteImage(path, generation);  // a cache: failing costs only time
        });
    }

private:
    std::mutex lock_;
    std::thread writer_;
};

ImageWriters& Writers() {
    static ImageWriters writers;
    return writers;
}

void WriteImageLater(std::shared_ptr<const QuerySnapshot> snapshot, std::string path,
                     int64 generation) {
    Writers().Write(std::move(snapshot), std::move(path), generation);
}

}  // namespace

// Answers from the entry's snapshot when it is current, else from the saved image, else from the
// rows. On failure the output is left alone and the entry keeps what it had, apart from what
// Connect dropped.
status_t Snapshot(const std::string& root, std::shared_ptr<const QuerySnapshot>* snapshot) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    status_t status = Connect(*entry);
    if (status != B_OK) {
        return status;
    }
    if (!entry->database) {
        *snapshot = QuerySnapshot::Empty();
        return B_OK;
    }
    int64 version = 0;
    status = entry->database->DataVersion(&version);
    if (status != B_OK) {
        return status;
    }
    // Both counters are read before the load. A change that comes during it then leaves the noted
    // values behind the real ones, which costs one more load but does not pass an old snapshot off
    // as current.
    const uint64_t generation = entry->generation.load();
    if (entry->snapshot && version == entry->loadedVersion &&
        generation == entry->loadedGeneration) {
        *snapshot = entry->snapshot;
        return B_OK;
    }
    // A new process finds the snapshot of this very state in the image that an earlier load
    // left beside the store; otherwise it is built from the rows and the image written anew.
    IndexStore::Database& database = *entry->database;
    // One read transaction covers the generation and the rows, so that the image is written under
    // the generation its rows belong to.
    status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    int64 storeGeneration = -1;
    status = database.Generation(&storeGeneration);
    if (status != B_OK) {
        database.Rollback();
        return status;
    }
    const std::string image = database.File() + ".snapshot";
    std::shared_ptr<QuerySnapshot> loaded;
    // A store without a generation record reports -1, and then no image is read or written, as
    // nothing could tell which state it shows.
    if (storeGeneration >= 0 && storeGeneration != entry->damagedImage &&
        QuerySnapshot::ReadImage(image, storeGeneration, &loaded) == B_OK) {
        database.Rollback();
    } else {
        status = QuerySnapshot::Load(database, &loaded);
        database.Rollback();
        if (status != B_OK) {
            return status;
        }
        if (storeGeneration >= 0) {
            WriteImageLater(loaded, image, storeGeneration);
        }
    }
    entry->snapshot = std::move(loaded);
    entry->loadedVersion = version;
    entry->loadedGeneration = generation;
    *snapshot = entry->snapshot;
    return B_OK;
}

status_t StatIndex(const std::string& root, const std::string& name, index_info* info) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    const status_t status = Connect(*entry);
    if (status != B_OK) {
        return status;
    }
    *info = index_info();
    // Without a store the built-in indexes still exist, but just their type is known; the other
    // fields stay as index_info() makes them.
    if (!entry->database) {
        for (const BuiltInIndex& index : kBuiltInIndexes) {
            if (name == index.name) {
                info->type = index.type;
                return B_OK;
            }
        }
        return B_ENTRY_NOT_FOUND;
    }
    type_code type = 0;
    int64 created = 0;
    const status_t found = entry->database->GetIndex(name, &type, &created);
    if (found == B_OK) {
        info->type = type;
        // The catalogue keeps one time and no owner, so both times are the creation time and the
        // owner is given as the calling user.
        info->creation_time = info->modification_time = time_t(created);
        info->uid = getuid();
        info->gid = getgid();
    }
    return found;
}

status_t ListIndexes(const std::string& root, std::vector<IndexDescription>* indexes) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    const status_t status = Connect(*entry);
    if (status != B_OK) {
        return status;
    }
    if (!entry->database) {
        *indexes = BuiltInIndexDescriptions();
        return B_OK;
    }
    return entry->database->ListIndexes(indexes, nullptr);
}

// Works on the snapshot the caller holds, without the entry's lock, even if the entry has moved on
// to another one.
void Drop(const std::string& /*root*/, const std::shared_ptr<const QuerySnapshot>& snapshot,
          size_t row) {
    snapshot->MarkDropped(row);
}

void ImageDamaged(const std::string& root, const std::shared_ptr<const QuerySnapshot>& snapshot) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    if (entry->snapshot != snapshot) {
        return;  // replaced already
    }
    entry->snapshot.reset();
    // Noting the generation keeps the next Snapshot from reading the same image again; it goes to
    // the rows instead. If the generation cannot be read, nothing is noted and the image may be
    // tried once more.
    if (entry->database && entry->database->BeginRead() == B_OK) {
        int64 generation = -1;
        if (entry->database->Generation(&generation) == B_OK) {
            entry->damagedImage = generation;
        }
        entry->database->Rollback();
    }
}

void WaitForImages() {
    Writers().Wait();
}

void Changed(const std::string& root) {
    EntryFor(root)->generation.fetch_add(1);
}

// With the connections gone, the next use finds none in the entry and opens the file that is then
// at the path.
void Forget(const std::string& root) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    entry->database.reset();
    entry->writer.reset();
    entry->snapshot.reset();
}

}  // namespace store_cache

namespace index_updates {

namespace {

// Runs the change in one transaction on the store of the path's volume, provided that store
// indexes the name. The entry stays locked throughout, so attribute writes and queries on one
// volume take turns within this process.
template <typename Change>
void Update(const std::string& path, const std::string& name, Change change) {
    if (IsBuiltInIndex(name)) {
        return;
    }
    VolumeFacts volume;
    if (!mounts::VolumeOfPath(path, &volume)) {
        return;
    }
    std::shared_ptr<store_cache::Entry> entry = store_cache::EntryFor(volume.root);
    std::lock_guard<std::mutex> guard(entry->lock);
    IndexStore::Database* writer = store_cache::ConnectWriter(*entry);
    if (writer == nullptr) {
        return;  // no store: nothing but the built-in indexes, which no attribute feeds
    }
    IndexStore::Database& database = *writer;
    type_code type = 0;
    if (database.GetIndex(name, &type, nullptr) != B_OK) {
        return;
    }
    if (database.Begin() != B_OK) {
        return;
    }
    // A commit that fails has already rolled back and left no transaction, so the Rollback below
    // then does nothing. The generation moves only after a commit that succeeded.
    if (change(database) == B_OK && database.Commit() == B_OK) {
        entry->generation.fetch_add(1);
    } else {
        database.Rollback();
    }
}

}  // namespace

// Reads the whole row, exchanges one value and puts the row back. A row that exists keeps its
// stored size and time, and a damaged one makes Get fail, so it is left as it is.
void AttributeWritten(const std::string& path, const std::string& name, type_code type,
                      const void* bytes, size_t length) {
    Update(path, name, [&](IndexStore::Database& database) {
        StoredFile file;
        const status_t found = database.Get(path, &file);
        if (found == B_ENTRY_NOT_FOUND) {
            // The file joins the store with what the file system says of it.
            struct stat info {};
            if (lstat(path.c_str(), &info) != 0) {
                return StatusFromErrno(errno);
            }
            file = StoredFile();
            file.path = path;
            file.size = info.st_size;
            // Times are nanoseconds in one number: 5 s and 7 ns become 5000000007.
            file.modified = int64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        } else if (found != B_OK) {
            return found;
        }
        // The old value is taken out first so that the row holds one value for the name. The type
        // is stored as written, without comparing it with the type of the index.
        std::erase_if(file.attributes,
                      [&](const StoredAttribute& attribute) { return attribute.name == name; });
        file.attributes.push_back(
            {name, type, std::string(static_cast<const char*>(bytes), length)});
        return database.Put(file);
    });
}

// A file without a row has nothing to remove: Get's B_ENTRY_NOT_FOUND ends the transaction with a
// rollback. A row that loses its last value stays, with an empty list.
void AttributeRemoved(const std::string& path, const std::string& name) {
    Update(path, name, [&](IndexStore::Database& database) {
        StoredFile file;
        const status_t found = database.Get(path, &file);
        if (found != B_OK) {
            return found;
        }
        std::erase_if(file.attributes,
                      [&](const StoredAttribute& attribute) { return attribute.name == name; });
        return database.Put(file);
    });
}

}  // namespace index_updates
