#include "platform/storage/store/StoreCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/IndexUpdates.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"
#include "platform/support/KeyedEntries.h"
#include "platform/support/StatusText.h"

namespace store_cache {

namespace {

struct Entry {
    explicit Entry(std::string root_) : root(std::move(root_)) {}
    std::mutex lock;
    std::string root;
    std::unique_ptr<IndexStore::Database> database;  // read-only: what searches read
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    std::unique_ptr<IndexStore::Database> writer;  // for attribute writes through BNode
    dev_t writerDevice = 0;
    ino_t writerInode = 0;
    // Counts the changes through this process and each time the read-only connection was
    // closed or opened again: what a reader keeps beside the data version to know its state.
    std::atomic<uint64_t> generation{1};
};

std::shared_ptr<Entry> EntryFor(const std::string& root) {
    static KeyedEntries<Entry> entries;
    return entries.For(root);
}

// Closes the read-only connection; what was read through it is of another state now.
void CloseReader(Entry& entry) {
    if (entry.database) {
        entry.database.reset();
        entry.generation.fetch_add(1);
    }
}

// Opens the read-only connection of the entry, or opens it again when the file was
// replaced. B_OK with no connection when the volume has no store (or an empty or unfinished
// one). Called with the entry locked.
status_t Connect(Entry& entry) {
    const std::string file = store_paths::StoreFile(entry.root);
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0) {
        CloseReader(entry);
        entry.writer.reset();
        return errno == ENOENT ? B_OK : StatusFromErrno(errno);
    }
    if (entry.database && info.st_dev == entry.fileDevice && info.st_ino == entry.fileInode &&
        (!entry.database->Unchanging() || IndexStore::Database::StaysUnchanging(file) == B_OK)) {
        return B_OK;
    }
    CloseReader(entry);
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
    entry.generation.fetch_add(1);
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

}  // namespace

status_t Read(
    const std::string& root,
    const std::function<status_t(IndexStore::Database* database, uint64_t changes)>& read) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    const status_t status = Connect(*entry);
    if (status != B_OK) {
        return status;
    }
    return read(entry->database.get(), entry->generation.load());
}

status_t StatIndex(const std::string& root, const std::string& name, index_info* info) {
    return Read(root, [&](IndexStore::Database* database, uint64_t) {
        *info = index_info();
        if (database == nullptr) {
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
        const status_t found = database->GetIndex(name, &type, &created);
        if (found == B_OK) {
            info->type = type;
            info->creation_time = info->modification_time = time_t(created);
            info->uid = getuid();
            info->gid = getgid();
        }
        return found;
    });
}

status_t ListIndexes(const std::string& root, std::vector<IndexDescription>* indexes) {
    return Read(root, [&](IndexStore::Database* database, uint64_t) {
        if (database == nullptr) {
            *indexes = BuiltInIndexDescriptions();
            return B_OK;
        }
        return database->ListIndexes(indexes, nullptr);
    });
}

void Changed(const std::string& root) {
    EntryFor(root)->generation.fetch_add(1);
}

void Forget(const std::string& root) {
    std::shared_ptr<Entry> entry = EntryFor(root);
    std::lock_guard<std::mutex> guard(entry->lock);
    CloseReader(*entry);
    entry->writer.reset();
}

}  // namespace store_cache

namespace index_updates {

namespace {

template <typename Change>
void Update(const std::string& path, const std::string& name, Change change) {
    if (Suspended() || IsBuiltInIndex(name)) {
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
