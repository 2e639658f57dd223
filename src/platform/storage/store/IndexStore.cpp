/*
 * Keeps one database file per volume, named by a key of the volume's root, and runs the operations
 * on it. A change goes through Transacted or a Transaction, which commit it and then tell the
 * store cache; readings go straight to the Database. A volume without a store can be answered by
 * that of a volume around it. A damaged store is moved aside, and a rebuild is filled in a file
 * beside the store, then renamed into its place. A flock on a separate lock file keeps apart the
 * processes that take the WriterLock.
 */
#include "platform/storage/store/IndexStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/DataFile.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/DamagedCopies.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/storage/volumes/VolumeBackend.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// Counts the IndexUpdatesSuspended objects alive on this thread, so they can nest. Other threads
// are not suspended, and an object must end on the thread that made it, or both threads' counts go
// wrong.
thread_local int tSuspended = 0;

// Makes the levels from the top down. The search starts at 1 to step over the leading slash:
// "/a/b" makes "/a", then, with no slash left, "/a/b", and returns. EEXIST is no failure, so
// another process may make a level at the same moment.
status_t MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string partial = path.substr(0, slash);
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
        if (slash == std::string::npos) {
            return B_OK;
        }
    }
}

// The process that holds the flock of a lock file, as the kernel lists it, for a holder that
// has not written itself into the file yet (it does so right after it took the lock): "process
// PID (NAME)", or "" when the kernel does not say.
std::string LockHolder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return "";
    }
    // The way /proc/locks writes a file: device numbers in hexadecimal, the inode in decimal.
    // Device 8:17 with inode 5678 gives "08:11:5678".
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%ju", major(info.st_dev), minor(info.st_dev),
                  uintmax_t(info.st_ino));
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return "";
    }
    long pid = -1;
    char line[256];
    while (pid < 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16];
        char device[64];
        long owner = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" first.
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %63s", kind, &owner, device) == 3 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, wanted) == 0) {
            pid = owner;
        }
    }
    std::fclose(locks);
    if (pid <= 0) {
        return "";
    }
    std::string name = "a program";
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    if (FILE* file = std::fopen(comm.c_str(), "re"); file != nullptr) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, file) != nullptr) {
            text[std::strcspn(text, "\n")] = '\0';
            name = text;
        }
        std::fclose(file);
    }
    return "process " + std::to_string(pid) + " (" + name + ")";
}

// Runs one change in a transaction of its own, or in the caller's open one.
template <typename Change>
status_t Transacted(IndexStore::Database& database, Change change) {
    status_t status = database.Begin();
    if (status != B_OK) {
        return status;
    }
    status = change();
    if (status != B_OK) {
        // The caller gets the status of the change that failed; what the rollback returns is not
        // looked at.
        database.Rollback();
        return status;
    }
    status = database.Commit();
    // The cache is told only after a successful commit: told earlier, a reader could refresh
    // itself with the old contents and keep them.
    if (status == B_OK) {
        store_cache::Changed(database.Root());
    }
    return status;
}

}  // namespace

namespace store_paths {

std::string StoreDirectory() {
    return basedir::DataHome() + "/mp3veskal";
}

std::string StoreFile(const std::string& root) {
    char name[64];
    // The key is padded to 16 hexadecimal digits, so all names have the same length: key 0x1f
    // gives "/volume-000000000000001f.sqlite", 31 characters, well within the buffer.
    std::snprintf(name, sizeof name, "/volume-%016" PRIx64 ".sqlite", mounts::RootKey(root));
    return StoreDirectory() + name;
}

status_t PrepareDirectory() {
    return MakeDirectories(StoreDirectory());
}

// Only the existence of the file counts, not whether it can be read as a store; a damaged one
// shows when it is opened.
bool HasStore(const std::string& root) {
    return access(StoreFile(root).c_str(), F_OK) == 0;
}

// A store of the root's own comes first, and without VESKAL_VOLUMES in the environment no other is
// looked for. Otherwise the deepest mount around the root is taken: for "/data/x" with mounts "/"
// and "/data" that is "/data". If that one has no store the root itself is returned, even when "/"
// has one.
std::string AnsweringRoot(const std::string& root) {
    if (std::getenv("VESKAL_VOLUMES") == nullptr || HasStore(root)) {
        return root;
    }
    std::string holder;
    for (const VolumeFacts& mount : mounts::MountVolumes()) {
        if (mount.root != root && mounts::IsAtOrBelow(root, mount.root) &&
            (holder.empty() || mount.root.size() > holder.size())) {
            holder = mount.root;
        }
    }
    return !holder.empty() && HasStore(holder) ? holder : root;
}

}  // namespace store_paths

IndexStore::IndexStore(BVolume volume, std::unique_ptr<Database> database)
    : volume_(std::move(volume)), database_(std::move(database)) {}

// Drops whatever a caller began and did not commit.
IndexStore::~IndexStore() {
    database_->Rollback();
}

std::string IndexStore::PathFor(const BVolume& volume) {
    return store_paths::StoreFile(volume.RootPath());
}

std::string IndexStore::AnsweringRoot(const BVolume& volume) {
    return store_paths::AnsweringRoot(volume.RootPath());
}

bool IndexStore::Answers(const BVolume& volume) {
    return store_paths::HasStore(AnsweringRoot(volume));
}

// Returns the first path of the store's file family that exists but is something else, such as a
// directory, or "" when there is none. lstat does not follow links, so a symbolic link counts as
// not regular even when it leads to a regular file. A missing file is no objection.
std::string IndexStore::NotARegularFile(const BVolume& volume) {
    const std::string file = PathFor(volume);
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lock", ".snapshot"}) {
        struct stat info {};
        if (lstat((file + suffix).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return file + suffix;
        }
    }
    return "";
}

// For writing: makes the directory and asks for the database with Create access. *store is set
// only on success; on failure it keeps what it held.
status_t IndexStore::Open(const BVolume& volume, std::unique_ptr<IndexStore>* store) {
    if (store == nullptr || volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    status_t status = store_paths::PrepareDirectory();
    if (status != B_OK) {
        return status;
    }
    std::unique_ptr<Database> database;
    status =
        Database::Open(PathFor(volume), volume.RootPath(), Database::Access::Create, &database);
    if (status != B_OK) {
        return status;
    }
    store->reset(new IndexStore(volume, std::move(database)));
    return B_OK;
}

// For reading: neither the directory nor the database is asked to be made, so looking at a volume
// does not give it a store.
status_t IndexStore::OpenExisting(const BVolume& volume, std::unique_ptr<IndexStore>* store) {
    if (store == nullptr || volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    std::unique_ptr<Database> database;
    const status_t status =
        Database::Open(PathFor(volume), volume.RootPath(), Database::Access::Read, &database);
    if (status != B_OK) {
        return status;
    }
    store->reset(new IndexStore(volume, std::move(database)));
    return B_OK;
}

status_t IndexStore::OpenAnswering(const BVolume& volume, std::unique_ptr<IndexStore>* store) {
    const std::string root = AnsweringRoot(volume);
    if (root == volume.RootPath()) {
        return OpenExisting(volume, store);
    }
    // The other facts stay those of the asked volume; root and device become those of the
    // answering one, because PathFor finds the file by the root.
    VolumeFacts facts = VolumeTable::FactsOf(volume);
    facts.root = root;
    facts.device = mounts::IdForRoot(root);
    return OpenExisting(VolumeTable::Make(facts), store);
}

status_t IndexStore::AnsweringStatus(const BVolume& volume) {
    if (volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    // Asks through the cache instead of opening a store of its own. The cache hands over a null
    // database when there is no store, which becomes B_ENTRY_NOT_FOUND.
    return store_cache::Read(AnsweringRoot(volume), [](Database* database, uint64_t) {
        return database != nullptr ? B_OK : B_ENTRY_NOT_FOUND;
    });
}

status_t IndexStore::Open(dev_t device, std::unique_ptr<IndexStore>* store) {
    BVolume volume(device);
    if (volume.InitCheck() != B_OK) {
        return B_ENTRY_NOT_FOUND;
    }
    return Open(volume, store);
}

status_t IndexStore::KeepAside(const BVolume& volume, std::string* keptAs) {
    if (volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    const std::string file = PathFor(volume);
    // Must come before the move: an open connection follows its file through a rename and would go
    // on reading the copy instead of the new store.
    store_cache::Forget(volume.RootPath());
    std::string copy;
    if (const status_t status = damaged_copies::Keep(file, kKeptDamaged, &copy); status != B_OK) {
        return status;
    }
    // The index of the journal and the image are only of use to the store itself.
    struct stat info {};
    // Left in place, a -journal would be taken by SQLite for the journal of the next database of
    // that name. Only regular files are unlinked; anything else under these names stays.
    for (const char* gone : {"-shm", "-journal", ".snapshot"}) {
        const std::string path = file + gone;
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            unlink(path.c_str());
        }
    }
    if (keptAs != nullptr) {
        *keptAs = copy;
    }
    store_cache::Changed(volume.RootPath());
    return B_OK;
}

// Deletes the rebuild file and its companions, as far as they are regular files. Failures are not
// reported; a missing file is the normal case.
void IndexStore::RemoveRebuild(const BVolume& volume) {
    const std::string rebuild = RebuildPathFor(volume);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = rebuild + suffix;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            unlink(path.c_str());
        }
    }
}

// Opens an empty store under the rebuild name. The volume's store is not touched and can go on
// answering until Replace swaps the two. The old rebuild has to go first, or its entries would mix
// with the new ones.
status_t IndexStore::OpenRebuild(const BVolume& volume, std::unique_ptr<IndexStore>* store) {
    if (store == nullptr || volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    RemoveRebuild(volume);  // what a run stopped while it rebuilt left
    status_t status = store_paths::PrepareDirectory();
    if (status != B_OK) {
        return status;
    }
    std::unique_ptr<Database> database;
    status = Database::Open(RebuildPathFor(volume), volume.RootPath(), Database::Access::Create,
                            &database);
    if (status != B_OK) {
        RemoveRebuild(volume);
        return status;
    }
    store->reset(new IndexStore(volume, std::move(database)));
    return B_OK;
}

// Takes only a store that OpenRebuild made, recognised by its file. On success *store is the
// volume's store, opened under its final name; on a failure after the check it is null, since the
// rebuild is closed before anything moves.
status_t IndexStore::Replace(const BVolume& volume, std::unique_ptr<IndexStore>* store,
                             std::string* keptAs) {
    if (store == nullptr || !*store || (*store)->database_->File() != RebuildPathFor(volume)) {
        return B_BAD_VALUE;
    }
    // Closed, the last connection folds its journal into the file; a journal it could not
    // fold in holds commits and goes with it.
    store->reset();
    const std::string file = PathFor(volume);
    const std::string rebuild = RebuildPathFor(volume);
    struct stat info {};
    // A volume may have had no store yet; then there is nothing to keep aside and *keptAs is not
    // written.
    if (lstat(file.c_str(), &info) == 0) {
        if (const status_t status = KeepAside(volume, keptAs); status != B_OK) {
            return status;
        }
    }
    if (rename(rebuild.c_str(), file.c_str()) != 0) {
        return StatusFromErrno(errno);
    }
    // A journal that is still there has to move before RemoveRebuild, which would delete it, and
    // before Open, which would otherwise read the file without the commits in it.
    if (lstat((rebuild + "-wal").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        rename((rebuild + "-wal").c_str(), (file + "-wal").c_str());
    }
    RemoveRebuild(volume);
    store_cache::Changed(volume.RootPath());
    return Open(volume, store);
}

// Empties a store that opens, in one transaction, so that a failure leaves the old contents. Only
// B_BAD_INDEX_STORE leads to setting the file aside and starting a new one; any other status, such
// as a lack of permission, says nothing about damage and is returned with the file left alone.
// *keptAs is written only when a copy was made.
status_t IndexStore::Rebuild(const BVolume& volume, std::string* keptAs) {
    std::unique_ptr<IndexStore> store;
    status_t status = Open(volume, &store);
    if (status == B_OK) {
        return Transacted(*store->database_, [&] { return store->database_->RemoveAll(); });
    }
    if (status != B_BAD_INDEX_STORE) {
        return status;
    }
    status = KeepAside(volume, keptAs);
    if (status != B_OK) {
        return status;
    }
    status = Open(volume, &store);
    if (status == B_OK) {
        store_cache::Changed(volume.RootPath());
    }
    return status;
}

status_t IndexStore::SetUnfinished(bool unfinished) {
    return Transacted(*database_, [&] { return database_->SetUnfinished(unfinished); });
}

status_t IndexStore::Unfinished(bool* unfinished) {
    if (unfinished == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->Unfinished(unfinished);
}

status_t IndexStore::SetNote(const std::string& name, int64 value) {
    return Transacted(*database_, [&] { return database_->SetNote(name, value); });
}

status_t IndexStore::GetNote(const std::string& name, int64* value) {
    if (value == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->GetNote(name, value);
}

// With `wait` the call blocks until the lock is free; without it a held lock gives B_BUSY and, if
// `holder` is given, a text naming the process. The lock is the flock, not the text in the file,
// so a leftover text of a process that died locks nothing: the kernel drops a flock with its last
// descriptor.
status_t IndexStore::WriterLock::Acquire(const BVolume& volume, bool wait, const std::string& who,
                                         std::unique_ptr<WriterLock>* lock, std::string* holder) {
    if (lock == nullptr || volume.InitCheck() != B_OK || volume.RootPath().empty()) {
        return B_BAD_VALUE;
    }
    status_t status = store_paths::PrepareDirectory();
    if (status != B_OK) {
        return status;
    }
    const std::string path = PathFor(volume) + ".lock";
    UniqueFd file;
    status = data_files::OpenForWriting(path, true, &file);
    if (status != B_OK) {
        return status;
    }
    // The first try does not block, even for a caller that waits. Only EWOULDBLOCK means that
    // another holds the lock; other errors end the call.
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return StatusFromErrno(errno);
        }
        if (!wait) {
            if (holder != nullptr) {
                char text[256] = {};
                // One byte less than the buffer is read. The holder ends its line with a newline,
                // which is cut off: "process 12 (x)\n" becomes "process 12 (x)".
                const ssize_t length = pread(file.Get(), text, sizeof text - 1, 0);
                holder->assign(text, length > 0 ? size_t(length) : 0);
                while (!holder->empty() && holder->back() == '\n') {
                    holder->pop_back();
                }
                if (holder->empty()) {
                    *holder = LockHolder(file.Get());
                }
            }
            return B_BUSY;
        }
        int result;
        // A signal may interrupt the wait; it is then taken up again instead of being reported as
        // a failure.
        while ((result = flock(file.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            return StatusFromErrno(errno);
        }
    }
    // Who holds it, for the message of the one that waits.
    std::string program = who;
    if (program.empty()) {
        char name[64] = "a program";
        if (FILE* comm = std::fopen("/proc/self/comm", "re"); comm != nullptr) {
            if (std::fgets(name, sizeof name, comm) == nullptr) {
                // After a failed fgets the contents of the array cannot be relied on, so the
                // default is written again.
                std::snprintf(name, sizeof name, "a program");
            }
            std::fclose(comm);
        }
        name[std::strcspn(name, "\n")] = '\0';
        program = name;
    }
    // At most 100 bytes of the name are kept. With a process number of up to 10 digits the line
    // has at most 122 bytes, so the 255 that a refused caller reads hold it whole.
    const std::string self =
        "process " + std::to_string(getpid()) + " (" + program.substr(0, 100) + ")\n";
    // Emptied first, or a shorter line would leave the tail of a longer one behind it. A failure
    // here is ignored, since the text serves only messages and the lock is already held.
    if (ftruncate(file.Get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(file.Get(), self.data(), self.size(), 0);
    }
    // From here the WriterLock owns the descriptor and closes it in its destructor.
    lock->reset(new WriterLock(file.Release()));
    return B_OK;
}

// The text is cleared while the lock is still held; after the close it could wipe the line of the
// next holder. The file itself stays: if it were unlinked, one process could lock the old file and
// another a new one of the same name, both believing they are alone.
IndexStore::WriterLock::~WriterLock() {
    [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
    close(fd_);  // lets go of the lock
}

status_t IndexStore::CreateIndex(const std::string& name, type_code type) {
    if (name.empty()) {
        return B_BAD_VALUE;
    }
    return Transacted(*database_, [&] { return database_->AddIndex(name, type); });
}

status_t IndexStore::RemoveIndex(const std::string& name) {
    // Refused before any transaction begins, since the built-in indexes exist for every volume.
    if (IsBuiltInIndex(name)) {
        return B_NOT_ALLOWED;
    }
    return Transacted(*database_, [&] { return database_->RemoveIndex(name); });
}

status_t IndexStore::StatIndex(const std::string& name, index_info* info) {
    if (info == nullptr) {
        return B_BAD_VALUE;
    }
    type_code type = 0;
    int64 created = 0;
    const status_t status = database_->GetIndex(name, &type, &created);
    if (status != B_OK) {
        return status;
    }
    *info = index_info();
    // The store gives only a type and a creation time. The modification time repeats the latter,
    // the owner is the user running this process, and the size stays 0.
    info->type = type;
    info->creation_time = time_t(created);
    info->modification_time = time_t(created);
    info->uid = getuid();
    info->gid = getgid();
    return B_OK;
}

status_t IndexStore::ListIndexes(std::vector<IndexDescription>* indexes) {
    if (indexes == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->ListIndexes(indexes, nullptr);
}

status_t IndexStore::PutFile(const StoredFile& file) {
    return Transacted(*database_, [&] { return database_->Put(file); });
}

// All or nothing: the first file that fails ends the loop, and the rollback takes back the ones
// put before it. One commit for the whole list is also far cheaper than one for each file.
status_t IndexStore::PutFiles(const std::vector<StoredFile>& files) {
    return Transacted(*database_, [&] {
        for (const StoredFile& file : files) {
            const status_t status = database_->Put(file);
            if (status != B_OK) {
                return status;
            }
        }
        return status_t(B_OK);
    });
}

// A record is written as a whole, so the file is read, changed and put back, all in one
// transaction. An attribute of the same name is replaced in its place, a new one goes to the end.
// A path that Get does not find is not added; its status is returned.
status_t IndexStore::SetAttribute(const std::string& path, const StoredAttribute& attribute) {
    return Transacted(*database_, [&] {
        StoredFile file;
        status_t status = database_->Get(path, &file);
        if (status != B_OK) {
            return status;
        }
        bool replaced = false;
        for (StoredAttribute& kept : file.attributes) {
            if (kept.name == attribute.name) {
                kept = attribute;
                replaced = true;
            }
        }
        if (!replaced) {
            file.attributes.push_back(attribute);
        }
        return database_->Put(file);
    });
}

status_t IndexStore::RemoveAttribute(const std::string& path, const std::string& name) {
    return Transacted(*database_, [&] {
        StoredFile file;
        status_t status = database_->Get(path, &file);
        if (status != B_OK) {
            return status;
        }
        const size_t before = file.attributes.size();
        std::erase_if(file.attributes,
                      [&](const StoredAttribute& attribute) { return attribute.name == name; });
        // Nothing erased means nothing to write: removing an attribute the file does not have
        // succeeds. A path that Get fails on is still an error.
        return file.attributes.size() == before ? status_t(B_OK) : database_->Put(file);
    });
}

status_t IndexStore::RemoveFile(const std::string& path) {
    return Transacted(*database_, [&] { return database_->Remove(path); });
}

status_t IndexStore::RemoveTree(const std::string& path, int64* removed) {
    return Transacted(*database_, [&] { return database_->RemoveTree(path, removed); });
}

// Moves the records of `from` and all below it to `to`; the files on disk are not touched. Both
// paths must have a non-empty path relative to the store's root, so the root itself can be neither
// end.
status_t IndexStore::RenameTree(const std::string& from, const std::string& to) {
    std::string fromRelative;
    std::string toRelative;
    if (!database_->Relative(from, &fromRelative) || !database_->Relative(to, &toRelative) ||
        fromRelative.empty() || toRelative.empty()) {
        return B_BAD_VALUE;
    }
    return Transacted(*database_, [&] {
        std::vector<StoredFile> listed;
        status_t status = database_->List(from, &listed);
        if (status != B_OK) {
            return status;
        }
        if (listed.empty()) {
            return status_t(B_ENTRY_NOT_FOUND);
        }
        // All records are read in full before RemoveTree deletes them, so the whole tree is held
        // in memory for a moment. If a later Put fails, the rollback brings the old records back.
        std::vector<StoredFile> moved;
        for (const StoredFile& entry : listed) {
            StoredFile file;
            status = database_->Get(entry.path, &file);
            if (status != B_OK) {
                return status;
            }
            // Swaps the leading part only: from "/v/a" to "/v/b", the entry "/v/a/x" becomes
            // "/v/b/x", and the entry "/v/a" itself, with nothing left after the cut, "/v/b".
            file.path = to + entry.path.substr(from.size());
            moved.push_back(std::move(file));
        }
        status = database_->RemoveTree(from, nullptr);
        for (size_t i = 0; status == B_OK && i < moved.size(); ++i) {
            status = database_->Put(moved[i]);
        }
        return status;
    });
}

status_t IndexStore::SetFolderStamps(const std::string& below,
                                     const std::vector<FolderStamp>& stamps) {
    return Transacted(*database_, [&] { return database_->SetFolderStamps(below, stamps); });
}

status_t IndexStore::ListFolderStamps(std::vector<FolderStamp>* stamps) {
    stamps->clear();
    return ForEachFolderStamp([&](const FolderStamp& stamp) { stamps->push_back(stamp); });
}

// One FolderStamp is reused for all calls, with the stored relative path made absolute. The
// reference holds only during the call, so a callback must copy what it keeps, as ListFolderStamps
// does.
status_t IndexStore::ForEachFolderStamp(const std::function<void(const FolderStamp&)>& found) {
    FolderStamp absolute;
    return database_->ListFolderStamps([&](std::string_view relative, const FolderStamp& stamp) {
        absolute = stamp;
        absolute.path = database_->Absolute(relative);
        found(absolute);
    });
}

status_t IndexStore::GetFile(const std::string& path, StoredFile* file) {
    if (file == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->Get(path, file);
}

status_t IndexStore::CountFiles(int64* count) {
    if (count == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->Count(count);
}

// Values carry the id of their attribute's name, so the name is first turned into its id, and then
// every file's encoded values are read through. A name the store does not know gives 0 and B_OK.
// If the scan fails, *count holds the files counted up to then.
status_t IndexStore::CountFilesWith(const std::string& attribute, int64* count) {
    if (count == nullptr) {
        return B_BAD_VALUE;
    }
    *count = 0;
    std::unordered_map<int64, std::string> names;
    status_t status = database_->Names(&names);
    if (status != B_OK) {
        return status;
    }
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const auto& entry) { return entry.second == attribute; });
    if (named == names.end()) {
        return B_OK;
    }
    const int64 id = named->first;
    int64 found = 0;
    status = database_->Scan([&](std::string_view, int64, int64, std::string_view values) {
        value_codec::Reader reader(values);
        value_codec::EncodedValue value;
        while (reader.Next(&value)) {
            if (value.nameId == id) {
                ++found;
                // A file counts once however many values it has: with id 7 wanted, the ids 4, 7, 7
                // add one.
                break;
            }
        }
    });
    *count = found;
    return status;
}

status_t IndexStore::ListFiles(const std::string& path, std::vector<StoredFile>* files,
                               int64* damaged) {
    if (files == nullptr) {
        return B_BAD_VALUE;
    }
    return database_->List(path, files, damaged);
}

status_t IndexStore::ListFiles(const std::string& path,
                               const std::function<void(const std::string&, int64, int64)>& found,
                               int64* damaged) {
    return database_->List(path, found, damaged);
}

// A constructor cannot return a status, so a failed Begin is kept in status_ and comes back from
// Commit. Changes made through the store meanwhile join this transaction, and the destructor rolls
// them back unless Commit was called.
IndexStore::Transaction::Transaction(IndexStore& store)
    : store_(store), status_(store.database_->Begin()) {
    open_ = status_ == B_OK;
}

IndexStore::Transaction::~Transaction() {
    if (open_) {
        store_.database_->Rollback();
    }
}

status_t IndexStore::Transaction::Commit() {
    if (!open_) {
        // Two cases end here: a Begin that failed gives its own status, and a second Commit, with
        // nothing left open, gives B_NO_INIT.
        return status_ == B_OK ? B_NO_INIT : status_;
    }
    open_ = false;
    const status_t status = store_.database_->Commit();
    if (status == B_OK) {
        store_cache::Changed(store_.database_->Root());
    }
    return status;
}

IndexUpdatesSuspended::IndexUpdatesSuspended() {
    ++tSuspended;
}

IndexUpdatesSuspended::~IndexUpdatesSuspended() {
    --tSuspended;
}

namespace index_updates {

bool Suspended() {
    return tSuspended > 0;
}

}  // namespace index_updates

// Finds the volume with the longest root at or above the path, so a volume mounted inside another
// wins for the paths below it. On failure *volume is not written. Relative paths are refused.
status_t VolumeOfPath(const char* path, BVolume* volume) {
    if (path == nullptr || volume == nullptr || path[0] != '/') {
        return B_BAD_VALUE;
    }
    // The volumes of the backend in use, with the facts it gives them.
    const std::string normal = paths::Normalize(path);
    bool found = false;
    size_t best = 0;
    for (BVolume& candidate : ActiveVolumeBackend()->Volumes()) {
        const std::string& root = candidate.RootPath();
        // A root must end where a component of the path ends: "/dat" is no root of "/data/x",
        // because the character after it is 'a' and not '/'. "/" needs its own case, since in
        // "/data" the character after it is 'd'.
        const bool under =
            root == "/" || (normal.compare(0, root.size(), root) == 0 &&
                            (normal.size() == root.size() || normal[root.size()] == '/'));
        if (under && (!found || root.size() > best)) {
            // The size is read before the move, because `root` refers into the candidate that is
            // moved from.
            best = root.size();
            *volume = std::move(candidate);
            found = true;
        }
    }
    return found ? B_OK : B_ENTRY_NOT_FOUND;
}
