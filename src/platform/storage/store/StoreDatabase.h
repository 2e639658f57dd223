// The SQLite side of an index store: the schema and every statement (prepared once, parameters
// bound, never pasted into the text); a file's values are kept in the encoding of
// ValueCodec.h. IndexStore, the store cache and the snapshot loader all go through it.
//
// StoreDatabase.cpp holds the schema, its checks and the catalogue; StoreOpening.cpp the
// rules for opening the file itself (its journals, links, read-only and unchanging opening);
// StoreRows.cpp the files' rows.
#pragma once

#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/storage/store/IndexStore.h"

class IndexStore::Database {
public:
    enum class Statement {
        Begin,
        BeginRead,
        Commit,
        Rollback,
        Savepoint,
        ReleaseSavepoint,
        RollbackToSavepoint,
        ListIndexes,
        GetIndex,
        AddIndex,
        RemoveIndex,
        AddName,
        AllNames,
        PutFile,
        GetFile,
        SetAttributes,
        RemoveFile,
        RemoveRange,
        RemoveAll,
        ListRange,
        ListAll,
        Count,
        Scan,
        DataVersion,
        BumpGeneration,
        Generation,
        ScanFrom,
        ScanRange,
        PathAfter,
        kCount
    };
    // The statements of the folder stamps, prepared apart (FolderStatement): a store from
    // before stamps lacks their table.
    enum class FolderSql { Insert, RemoveOne, RemoveBelow, RemoveAll, List, kCount };

    enum class Access {
        Read,    // read-only; an empty or unfinished store counts as missing
        Write,   // an existing store
        Create,  // made (0600) when missing
    };
    // Opens the store file for the volume's root. A missing file is B_ENTRY_NOT_FOUND unless
    // created; a link, folder, pipe or device at the file or its journals is
    // B_NOT_A_REGULAR_FILE and is neither followed nor counted as damage; B_BAD_INDEX_STORE
    // is only for a file whose own contents are damaged or not ours.
    static status_t Open(const std::string& file, const std::string& root, Access access,
                         std::unique_ptr<Database>* database);
    // A store that SQLite cannot open read-only in a data directory we cannot write: read
    // as a file that does not change when every commit is in it (no -wal, or an empty one),
    // else B_READ_ONLY_DEVICE or B_PERMISSION_DENIED (why it cannot be read), never missing.
    static status_t OpenUnchanging(const std::string& file, const std::string& root,
                                   status_t failed, std::unique_ptr<Database>* database);
    // Opened so (it takes no locks and sees no change): kept only while nothing can change
    // the file, i.e. while StaysUnchanging, and opened again otherwise.
    bool Unchanging() const { return unchanging_; }
    // B_OK while the store's directory cannot be written by us and no -wal holds commits;
    // else why not (the status the store cannot be read for, or B_OK's opposite, B_ERROR).
    static status_t StaysUnchanging(const std::string& file);
    // The files beside the store that SQLite keeps.
    static constexpr const char* kJournals[] = {"-wal", "-shm", "-journal"};
    ~Database();

    const std::string& Root() const { return root_; }
    const std::string& File() const { return file_; }

    // The path relative to the root ("" for the root itself); false when it lies outside.
    bool Relative(std::string_view path, std::string* relative) const;
    std::string Absolute(std::string_view relative) const;

    // Transactions nest: only the outermost begins and commits; an inner one is a savepoint,
    // so that its Rollback undoes its own changes alone and the outer one goes on. (A failure
    // after which SQLite has ended the transaction itself, a full disk or an I/O error, undoes
    // it whole: every later call in it, and the outermost Commit, then answer B_NO_INIT.)
    status_t Begin();
    status_t Commit();
    void Rollback();
    bool InTransaction() const { return depth_ > 0; }
    // Whether the open transaction holds changes not yet committed, which only this
    // connection sees.
    bool HoldsChanges() const { return sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE; }
    // A read transaction, so that what one load reads is one state of the store.
    status_t BeginRead();

    status_t ListIndexes(std::vector<IndexDescription>* indexes, std::vector<int64>* created);
    status_t GetIndex(const std::string& name, type_code* type, int64* created);
    status_t AddIndex(const std::string& name, type_code type);
    status_t RemoveIndex(const std::string& name);

    status_t Put(const StoredFile& file);
    status_t Get(const std::string& path, StoredFile* file);
    status_t Remove(const std::string& path);
    status_t RemoveTree(const std::string& path, int64* removed);
    status_t RemoveAll();
    // A row whose checksum fails comes with size and time -1, so that its file is read again;
    // *damaged (may be null) counts them.
    status_t List(const std::string& path, std::vector<StoredFile>* files,
                  int64* damaged = nullptr);
    // The same, each entry handed to `found` (its absolute path, size and time) as it is
    // read, none kept.
    status_t List(const std::string& path,
                  const std::function<void(const std::string&, int64, int64)>& found,
                  int64* damaged);
    status_t Count(int64* count);
    status_t DataVersion(int64* version);
    // A store that ostrell is building for the first time (or again, after damage) is
    // unfinished until its run ends: readers take it for missing.
    status_t SetUnfinished(bool unfinished);
    status_t Unfinished(bool* unfinished);
    // A program's own numbers (IndexStore::SetNote), kept apart from the store's records.
    status_t SetNote(const std::string& name, int64 value);
    status_t GetNote(const std::string& name, int64* value);
    bool ReadOnly() const { return access_ == Access::Read; }

    // A number that every committed change of the store raises; -1 for a store that has none
    // yet (it gets one with its next change).
    status_t Generation(int64* generation);

    // Every entry in path order: its relative path, size, modification time and the encoded
    // values (DecodeValues).
    using ScanRow = std::function<void(std::string_view relative, int64 size, int64 modified,
                                       std::string_view values)>;
    // A row whose checksum fails is passed over, and the scan then answers B_BAD_INDEX_STORE.
    status_t Scan(const ScanRow& row);
    // The same for the entries from `from` on, up to (not including) `*to` unless it is null.
    status_t ScanRange(std::string_view from, const std::string* to, const ScanRow& row);
    // The path `skip` entries after the first one at or after `from`, in path order, without
    // reading the entries on the way: B_ENTRY_NOT_FOUND when there are not so many.
    status_t PathAfter(std::string_view from, int64 skip, std::string* path);
    // Another connection to the same store, for reading beside this one (a store that
    // ostrell has not finished is read too, as this one does).
    status_t OpenReader(std::unique_ptr<Database>* reader) const;

    // Folder stamps (IndexStore::SetFolderStamps), kept in a table that stores from before
    // them lack: a writer adds it on opening (FolderTable), a reader of a store without it
    // finds no stamps. `found` gets each stamp's path relative to the root.
    status_t SetFolderStamps(const std::string& below, const std::vector<FolderStamp>& stamps);
    status_t ListFolderStamps(
        const std::function<void(std::string_view relative, const FolderStamp&)>& found);
    // Drops the stamp of the folder holding the entry at that relative path.
    status_t Unstamp(std::string_view relative);

    // The attribute names by id, as the encoded values refer to them.
    status_t Names(std::unordered_map<int64, std::string>* names);

    // The status for an SQLite result code.
    status_t StatusOf(int result) const;

private:
    Database() = default;
    static status_t OpenAs(const std::string& file, const std::string& root, Access access,
                           bool unfinishedToo, std::unique_ptr<Database>* database);
    static status_t OpenUnchangingAs(const std::string& file, const std::string& root,
                                     status_t failed, bool unfinishedToo,
                                     std::unique_ptr<Database>* database);
    status_t ScanRows(sqlite3_stmt* statement, const ScanRow& row);
    sqlite3_stmt* Prepared(Statement statement);
    status_t Step(sqlite3_stmt* statement);  // runs a statement that returns no rows
    // Steps to the first row: B_OK there, B_ENTRY_NOT_FOUND when the statement gives none.
    status_t StepToRow(sqlite3_stmt* statement);
    status_t OneInteger(Statement statement, int64* value);  // a one-row, one-column answer
    status_t CreateSchema(bool* created);
    // A writer's opening adds the folder table to a store from before it.
    status_t FolderTable();
    // The statement, prepared at first use: null when the store has no folder table (*status
    // B_OK) or it cannot be prepared (*status says why).
    sqlite3_stmt* FolderStatement(FolderSql which, status_t* status);
    status_t Check();
    status_t NameId(const std::string& name, int64* id);
    status_t ReadNames();  // both name maps from the names table
    status_t Encode(const std::vector<StoredAttribute>& attributes, std::string* encoded);
    // The stored blob of a row: its checksum, then the encoded values.
    status_t Seal(std::string_view relative, int64 size, int64 modified, std::string_view values,
                  std::string* sealed);
    // The checksum a row with these encoded values carries; false when a value names an
    // attribute the store does not know or the values end amid one.
    bool ChecksumOf(std::string_view relative, int64 size, int64 modified, std::string_view values,
                    uint64_t* sum);
    // The encoded values of a row's blob; false when its checksum fails.
    bool Unseal(std::string_view relative, int64 size, int64 modified, std::string_view blob,
                std::string_view* values);
    const std::string* NameOf(int64 id);
    status_t AddChecksums();
    status_t Decode(std::string_view encoded, std::vector<StoredAttribute>* attributes);

    sqlite3* db_ = nullptr;
    std::string file_;
    std::string root_;
    Access access_ = Access::Read;
    bool unchanging_ = false;
    bool unfinishedToo_ = false;  // read even while ostrell has not finished it
    bool checksummed_ = true;
    int depth_ = 0;
    bool writing_ = false;
    status_t lost_ = B_OK;  // why SQLite ended the open transaction under an inner one
    std::array<sqlite3_stmt*, size_t(Statement::kCount)> statements_{};
    std::array<sqlite3_stmt*, size_t(FolderSql::kCount)> folderStatements_{};
    // The folder whose stamp this transaction removed last (a batch puts many entries of one
    // folder): forgotten when anything of the transaction is undone, or stamps are set.
    std::optional<std::string> unstamped_;
    std::unordered_map<std::string, int64> nameIds_;
    std::unordered_map<int64, std::string> namesById_;
};
