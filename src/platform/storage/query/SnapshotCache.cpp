#include "platform/storage/query/SnapshotCache.h"

#include <mutex>
#include <thread>

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/support/KeyedEntries.h"

namespace snapshot_cache {

namespace {

struct Entry {
    explicit Entry(const std::string& /*root*/) {}
    std::mutex lock;
    std::shared_ptr<const QuerySnapshot> snapshot;
    int64 loadedVersion = -1;
    uint64_t loadedChanges = 0;
    // The store generation whose image was found damaged: not to be read again.
    int64 damagedImage = -1;
};

std::shared_ptr<Entry> EntryFor(const std::string& root) {
    static KeyedEntries<Entry> entries;
    return entries.For(root);
}

// Images are written beside the search that loaded the snapshot, not before its answers: one
// thread at a time, and the process waits for the last one as it ends, so no image is left
// half written (a half-written one would be refused anyway).
class ImageWriters {
public:
    ~ImageWriters() { Wait(); }
    void Wait() {
        std::lock_guard<std::mutex> guard(lock_);
        if (writer_.joinable()) {
            writer_.join();
        }
    }
    void Write(std::shared_ptr<const QuerySnapshot> snapshot, std::string path, int64 generation) {
        std::lock_guard<std::mutex> guard(lock_);
        if (writer_.joinable()) {
            writer_.join();
        }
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

// A new process finds the snapshot of this very state in the image that an earlier load
// left beside the store; otherwise it is built from the rows and the image written anew.
status_t LoadSnapshot(IndexStore::Database& database, int64 damagedImage,
                      std::shared_ptr<QuerySnapshot>* loaded) {
    status_t status = database.BeginRead();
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
    if (storeGeneration >= 0 && storeGeneration != damagedImage &&
        QuerySnapshot::ReadImage(image, storeGeneration, loaded) == B_OK) {
        database.Rollback();
        return B_OK;
    }
    status = QuerySnapshot::Load(database, loaded);
    database.Rollback();
    if (status == B_OK && storeGeneration >= 0) {
        Writers().Write(*loaded, image, storeGeneration);
    }
    return status;
}

}  // namespace

status_t Snapshot(const std::string& root, std::shared_ptr<const QuerySnapshot>* snapshot) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    return store_cache::Read(root, [&](IndexStore::Database* database, uint64_t changes) {
        if (database == nullptr) {
            entry->snapshot.reset();
            *snapshot = QuerySnapshot::Empty();
            return B_OK;
        }
        int64 version = 0;
        status_t status = database->DataVersion(&version);
        if (status != B_OK) {
            return status;
        }
        if (entry->snapshot && version == entry->loadedVersion && changes == entry->loadedChanges) {
            *snapshot = entry->snapshot;
            return B_OK;
        }
        entry->snapshot.reset();
        std::shared_ptr<QuerySnapshot> loaded;
        status = LoadSnapshot(*database, entry->damagedImage, &loaded);
        if (status != B_OK) {
            return status;
        }
        entry->snapshot = std::move(loaded);
        entry->loadedVersion = version;
        entry->loadedChanges = changes;
        *snapshot = entry->snapshot;
        return B_OK;
    });
}

void Drop(const std::shared_ptr<const QuerySnapshot>& snapshot, size_t row) {
    snapshot->MarkDropped(row);
}

void ImageDamaged(const std::string& root, const std::shared_ptr<const QuerySnapshot>& snapshot) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    if (entry->snapshot != snapshot) {
        return;  // replaced already
    }
    entry->snapshot.reset();
    store_cache::Read(root, [&](IndexStore::Database* database, uint64_t /*changes*/) {
        if (database != nullptr && database->BeginRead() == B_OK) {
            int64 generation = -1;
            if (database->Generation(&generation) == B_OK) {
                entry->damagedImage = generation;
            }
            database->Rollback();
        }
        return B_OK;
    });
}

void WaitForImages() {
    Writers().Wait();
}

void Forget(const std::string& root) {
    {
        std::shared_ptr<Entry> entry = EntryFor(root);
        std::lock_guard<std::mutex> guard(entry->lock);
        entry->snapshot.reset();
    }
    store_cache::Forget(root);
}

status_t PrepareQueries(IndexStore& store) {
    IndexStore::Database& database = store.Connection();
    status_t status = database.BeginRead();
    if (status != B_OK) {
        return status;
    }
    int64 generation = -1;
    status = database.Generation(&generation);
    const std::string image = database.File() + ".snapshot";
    // A run that changed nothing finds the image of this very state there, whole: it stays.
    if (status == B_OK && generation >= 0 && QuerySnapshot::CheckImage(image, generation) == B_OK) {
        database.Rollback();
        return B_OK;
    }
    if (status == B_OK && generation < 0) {
        // A store from before generations gets one with its next change: until then its
        // entries are only checked.
        std::shared_ptr<QuerySnapshot> snapshot;
        status = QuerySnapshot::Load(database, &snapshot);
    } else if (status == B_OK) {
        // Written part by part: nothing searches it here.
        status = QuerySnapshot::WriteImageOf(database, image, generation);
    }
    database.Rollback();
    return status;
}

}  // namespace snapshot_cache
