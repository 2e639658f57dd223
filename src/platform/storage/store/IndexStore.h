// The index store of one volume: the catalogue of its attribute indexes and the indexed values
// of its files, kept in one SQLite database per volume under $XDG_DATA_HOME/mp3veskal/
// (default ~/.local/share/mp3veskal/). Queries of the volume are answered from it
// (Query.h), and fs_stat_index reads its catalogue (FsIndex.h).
//
// The store is the durable truth: every change is one SQLite transaction in WAL mode, so a
// crash leaves the last committed state, and other processes read it while one writes. It holds
// values for any file of the volume, also on a file system without attributes or a read-only
// one: the values come from the caller (ostrell reads the tags itself), not from the files.
//
// The catalogue always holds the built-in indexes (BuiltInIndexes.h): "name" (B_STRING_TYPE,
// the leaf name), "size" and "last_modified" (B_INT64_TYPE; from StoredFile's size and
// modification time, in seconds). Other indexes are created with their type; a stored value
// counts for an index only when its type belongs to the index's family (ValueTypes.h:
// strings: B_STRING_TYPE, B_MIME_STRING_TYPE; integers: the integer, time, off_t and bool
// types; reals: float and double). Values are kept whatever indexes exist, so
// an index created later covers the files stored before it.
//
// Store files, journals and images are 0600: they hold every path and tag of the volume.
//
// Paths are absolute and lie under the volume's root (RootPath); entries are kept in the byte
// order of their paths, which is the order queries answer in.
//
// Errors: B_BAD_INDEX_STORE for a store file whose contents are damaged or of another program
// (Rebuild replaces it); B_NOT_A_REGULAR_FILE when a link, folder, pipe or device stands at
// the store's path or its journals' (never followed, never taken for damage);
// B_READ_ONLY_DEVICE, B_PERMISSION_DENIED, B_DEVICE_FULL when the data home refuses the write;
// B_BAD_VALUE for a path outside the volume; B_ENTRY_NOT_FOUND for an entry or index that is not
// there. Nothing throws.
//
// One IndexStore is one connection: use it from one thread at a time. Several stores of the
// same volume, in this process or others, may be open at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/store/FsIndex.h"
#include "platform/storage/volumes/Volume.h"

// One attribute value as the file holds it: a string's bytes may end with its NUL.
struct StoredAttribute {
    std::string name;
    type_code type = B_STRING_TYPE;
    std::string bytes;
};

struct StoredFile {
    std::string path;  // absolute, on the store's volume
    off_t size = 0;
    int64 modified = 0;  // modification time, nanoseconds since the epoch
    std::vector<StoredAttribute> attributes;
};

// What a folder was when ostrell read its entries: its device, inode and status change time
// (st_ctime, nanoseconds since the epoch), taken before the reading. While a folder's
// present device, inode and change time are these, no entry has been added to it, removed
// from it or renamed in it since, and so every entry the store lists in it is there (see
// SetFolderStamps for what makes that hold).
struct FolderStamp {
    std::string path;  // absolute, on the store's volume
    int64 device = 0;
    int64 inode = 0;
    int64 changed = 0;
};

class IndexStore {
public:
    // Opens the store of the volume, creating the file (and its directory) when it does not
    // exist yet.
    static status_t Open(const BVolume& volume, std::unique_ptr<IndexStore>* store);
    // The same for the volume with that id (BVolume::Device).
    static status_t Open(dev_t device, std::unique_ptr<IndexStore>* store);
    // Opens the store read-only, and only when the volume has one (B_ENTRY_NOT_FOUND
    // otherwise, also for an empty or unfinished store): for readers, which never write a
    // store nor leave an empty one for every volume they look at.
    static status_t OpenExisting(const BVolume& volume, std::unique_ptr<IndexStore>* store);
    // Opens, as OpenExisting does, the store that answers the volume's searches (see
    // AnsweringRoot): the values a search of the volume meets.
    static status_t OpenAnswering(const BVolume& volume, std::unique_ptr<IndexStore>* store);
    // What OpenAnswering would answer, B_OK or why not (B_ENTRY_NOT_FOUND also for an empty or
    // unfinished store), asked of the read-only connection this process's searches keep to
    // that store: no connection of its own.
    static status_t AnsweringStatus(const BVolume& volume);
    // Keeps the store file of the volume aside as FILE.damaged.N, with its journal (N one
    // more than the highest kept, so that an earlier copy is never overwritten; only the
    // kKeptDamaged newest are kept), and removes its image: the next Open makes a new, empty
    // store. *keptAs (may be null) is the copy's path.
    static status_t KeepAside(const BVolume& volume, std::string* keptAs = nullptr);
    static constexpr int kKeptDamaged = 3;
    // A damaged store is built again beside itself, in FILE.rebuild (made anew, empty), while
    // it stays at its place and searches go on answering from it and its image; Replace
    // then closes the new store, keeps the damaged one aside (KeepAside) and puts the new one
    // at its place, which *store is opened at again. A rebuild that cannot be completed (a
    // full disk) is removed with RemoveRebuild, and the damaged store is as it was.
    static status_t OpenRebuild(const BVolume& volume, std::unique_ptr<IndexStore>* store);
    static status_t Replace(const BVolume& volume, std::unique_ptr<IndexStore>* store,
                            std::string* keptAs = nullptr);
    static void RemoveRebuild(const BVolume& volume);
    static std::string RebuildPathFor(const BVolume& volume) {
        return PathFor(volume) + ".rebuild";
    }
    // Replaces a damaged or foreign store of the volume with a new, empty one (KeepAside).
    // A store that opens fine is kept as it is, with its catalogue, and emptied of entries
    // (ostrell then adds them again).
    static status_t Rebuild(const BVolume& volume, std::string* keptAs = nullptr);
    // The file of the volume's store.
    static std::string PathFor(const BVolume& volume);
    // The root whose store answers the volume's searches: the volume's own, or, for a folder
    // of VESKAL_VOLUMES without a store, that of the mount volume holding it when that has one.
    static std::string AnsweringRoot(const BVolume& volume);
    // Whether a store answers the volume's searches (its own or its mount's): false while
    // the volume is not indexed yet.
    static bool Answers(const BVolume& volume);
    // Of the store's file and the files beside it (its journals, lock and image), the first
    // that is there and is not a regular file: what a B_NOT_A_REGULAR_FILE is about, for the
    // message that names it. "" when there is none (any more).
    static std::string NotARegularFile(const BVolume& volume);

    ~IndexStore();
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;

    const BVolume& Volume() const { return volume_; }

    // The catalogue. CreateIndex: B_FILE_EXISTS when an index of that name exists (of any
    // type). RemoveIndex: B_NOT_ALLOWED for the three built-in ones. Removing an index keeps
    // the stored values.
    status_t CreateIndex(const std::string& name, type_code type);
    status_t RemoveIndex(const std::string& name);
    status_t StatIndex(const std::string& name, index_info* info);
    // Every index, "name", "size" and "last_modified" first, the others by name.
    status_t ListIndexes(std::vector<IndexDescription>* indexes);

    // Adds a file's entry, or replaces the one of that path whole.
    status_t PutFile(const StoredFile& file);
    // Adds or replaces many in one transaction: all of them, or none on a failure.
    status_t PutFiles(const std::vector<StoredFile>& files);
    // Sets or removes one value of a stored file (B_ENTRY_NOT_FOUND when the file has no
    // entry; removing a value it lacks is B_OK).
    status_t SetAttribute(const std::string& path, const StoredAttribute& attribute);
    status_t RemoveAttribute(const std::string& path, const std::string& name);
    status_t RemoveFile(const std::string& path);
    // Removes the entries of the path and of everything below it; *removed (may be null)
    // counts them.
    status_t RemoveTree(const std::string& path, int64* removed = nullptr);
    // Moves the entries of a file or a tree to its new path (a rename seen by a watcher).
    status_t RenameTree(const std::string& from, const std::string& to);

    // Replaces the folder stamps of `below` and the folders under it with these (all of them
    // under it). For a writer that has read each of these folders after taking its stamp,
    // and has put and removed the entries of what it read, in this transaction or before:
    // the store then lists in each folder only what its reading found. Putting a file's entry
    // (PutFile, PutFiles, RenameTree, a BNode's attribute write) drops the stamp of its folder
    // in the same transaction, so a stamp never stands beside an entry its reading did not
    // find; a removal leaves it, as it takes nothing away from what the reading found.
    status_t SetFolderStamps(const std::string& below, const std::vector<FolderStamp>& stamps);
    // The stamp of every folder that has one (an entry whose checksum fails is left out).
    status_t ListFolderStamps(std::vector<FolderStamp>* stamps);
    // The same, each handed to `found` as it is read, none kept.
    status_t ForEachFolderStamp(const std::function<void(const FolderStamp&)>& found);

    // While ostrell builds a store for the first time, or again after damage, the store is
    // unfinished: readers take it for missing until the run that built it ends.
    status_t SetUnfinished(bool unfinished);
    status_t Unfinished(bool* unfinished);

    // Numbers a program keeps with the store about how it filled it, under names of its own
    // (ostrell: which reading of the tags its entries come from), apart from the store's own
    // records. GetNote: B_ENTRY_NOT_FOUND when the store holds none of that name.
    status_t SetNote(const std::string& name, int64 value);
    status_t GetNote(const std::string& name, int64* value);

    status_t GetFile(const std::string& path, StoredFile* file);
    status_t CountFiles(int64* count);
    // How many entries hold a value of the attribute (0 when no entry ever held one). Reads
    // every entry: for a report, not for a search.
    status_t CountFilesWith(const std::string& attribute, int64* count);
    // The entries of the path and below it, in path order, without their attributes: what a
    // re-run compares with the tree to skip unchanged files and drop vanished ones.
    // An entry whose checksum fails (damaged in the store) comes with size and modification
    // time -1, so that a re-run reads its file again; *damaged (may be null) counts them.
    status_t ListFiles(const std::string& path, std::vector<StoredFile>* files,
                       int64* damaged = nullptr);
    // The same, each entry handed to `found` (absolute path, size, time) as it is read.
    status_t ListFiles(const std::string& path,
                       const std::function<void(const std::string&, int64, int64)>& found,
                       int64* damaged = nullptr);

    // A transaction over several calls: all of them are committed by Commit, none if the
    // object goes away first. Calls inside it take part in it (PutFiles included); one that
    // fails undoes its own changes alone and answers its status, and the transaction goes on
    // (RemoveFile of an entry that is gone already, B_ENTRY_NOT_FOUND, costs it nothing).
    // A failure after which SQLite ends the transaction itself (a full disk, an I/O error)
    // undoes it whole: later calls in it and Commit then answer B_NO_INIT.
    class Transaction {
    public:
        explicit Transaction(IndexStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // The status of beginning it.
        status_t InitCheck() const { return status_; }
        status_t Commit();

    private:
        IndexStore& store_;
        status_t status_;
        bool open_ = false;
    };

    class Database;  // the SQLite side, all its statements in one place

    // The store's own connection, for what is built from its rows above the store (the
    // snapshot of query/SnapshotCache.h).
    Database& Connection() { return *database_; }

    // One writer at a time for a store: held by a program that writes the store for a whole
    // run (ostrell), on a lock file beside the store. Readers take no lock.
    class WriterLock {
    public:
        // B_OK with the lock held; B_BUSY when another process holds it and wait is false
        // (*holder then says which: its process id and what it is, `who` or else the program's
        // name; before it has told, the process id and name the kernel gives for the lock; ""
        // when neither says). With wait, waits until the other lets go.
        static status_t Acquire(const BVolume& volume, bool wait, const std::string& who,
                                std::unique_ptr<WriterLock>* lock, std::string* holder = nullptr);
        ~WriterLock();
        WriterLock(const WriterLock&) = delete;
        WriterLock& operator=(const WriterLock&) = delete;

    private:
        explicit WriterLock(int fd) : fd_(fd) {}
        int fd_;
    };

private:
    IndexStore(BVolume volume, std::unique_ptr<Database> database);
    BVolume volume_;
    std::unique_ptr<Database> database_;
};

// While one lives in a thread, attribute writes through BNode in that thread leave the index
// stores alone. For a program that writes a file's attributes and then puts the file's entry
// itself (ostrell, in bulk); nests.
class IndexUpdatesSuspended {
public:
    IndexUpdatesSuspended();
    ~IndexUpdatesSuspended();
    IndexUpdatesSuspended(const IndexUpdatesSuspended&) = delete;
    IndexUpdatesSuspended& operator=(const IndexUpdatesSuspended&) = delete;
};

// The volume that holds the absolute path (the listed directory of VESKAL_VOLUMES, or the
// mount, with the longest root that is a prefix of it). B_ENTRY_NOT_FOUND when none does.
status_t VolumeOfPath(const char* path, BVolume* volume);
