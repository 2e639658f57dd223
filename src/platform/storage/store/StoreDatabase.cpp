#include "platform/storage/store/StoreDatabase.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/storage/files/DataFile.h"
#include "platform/storage/store/BuiltInIndexes.h"
#include "platform/storage/store/RowChecksum.h"
#include "platform/storage/store/StatementBinding.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

// "VSKL": the application id that marks a store file as ours.
constexpr int32 kApplicationId = 0x56534B4C;
// 2: each row's values blob begins with the row's checksum (RowChecksum). A store of 1 is
// read as it is, and made 2 by the first program that writes it.
constexpr int kFormatVersion = 2;
// Rows of this format have no checksum in front of their values. The flag checksummed_ carries the
// difference to Seal's callers and to Unseal.
constexpr int kUncheckedVersion = 1;

// Indexed by the Statement enumeration, so an entry added or moved here needs the same change
// there, at the same position.
constexpr const char* kSql[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT inner",
    "RELEASE inner",
    "ROLLBACK TO inner",
    "SELECT name, type, created FROM indexes ORDER BY name",
    "SELECT type, created FROM indexes WHERE name = ?1",
    "INSERT INTO indexes(name, type, created) VALUES (?1, ?2, ?3)",
    "DELETE FROM indexes WHERE name = ?1",
    "INSERT INTO names(name) VALUES (?1)",
    "SELECT id, name FROM names",
    "INSERT OR REPLACE INTO files(path, size, modified, attributes) VALUES (?1, ?2, ?3, ?4)",
    "SELECT size, modified, attributes FROM files WHERE path = ?1",
    "UPDATE files SET attributes = ?2 WHERE path = ?1",
    "DELETE FROM files WHERE path = ?1",
    "DELETE FROM files WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
    "DELETE FROM files",
    ("SELECT path, size, modified, attributes FROM files WHERE path=?1 OR (path>=?2 AND path<?3)"
     " ORDER BY path"),
    "SELECT path, size, modified, attributes FROM files ORDER BY path",
    "SELECT count(*) FROM files",
    "SELECT path, size, modified, attributes FROM files ORDER BY path",
    "PRAGMA data_version",
    "INSERT INTO meta VALUES ('generation', 1) ON CONFLICT(key) DO UPDATE SET value=value+1",
    "SELECT value FROM meta WHERE key = 'generation'",
    "SELECT path, size, modified, attributes FROM files WHERE path >= ?1 ORDER BY path",
    ("SELECT path, size, modified, attributes FROM files WHERE path >= ?1 AND path < ?2"
     " ORDER BY path"),
    "SELECT path FROM files WHERE path >= ?1 ORDER BY path LIMIT 1 OFFSET ?2",
};
// This catches a missing or extra entry, but not two that have changed places.
static_assert(std::size(kSql) == size_t(IndexStore::Database::Statement::kCount));

constexpr const char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE indexes(name TEXT PRIMARY KEY, type INTEGER NOT NULL,"
    " created INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    // Keyed by path, so a scan reads the entries in path order, the order of query answers.
    "CREATE TABLE files(path BLOB PRIMARY KEY, size INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, attributes BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE folders(path BLOB PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL,"
    " changed INTEGER NOT NULL, checksum INTEGER NOT NULL) WITHOUT ROWID;";

int64 Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using statement_binding::BindBlob;
using statement_binding::BindText;
using statement_binding::ColumnBytes;
using statement_binding::Reset;

}  // namespace

status_t IndexStore::Database::StatusOf(int result) const {
    // Extended result codes carry the basic one in their low byte: SQLITE_IOERR_READ is 266, and
    // 266 & 0xff is 10, SQLITE_IOERR. Without the mask the cases would miss them.
    switch (result & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return B_OK;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
        case SQLITE_SCHEMA:
            return B_BAD_INDEX_STORE;
        case SQLITE_FULL:
            return B_DEVICE_FULL;
        case SQLITE_READONLY:
            return B_READ_ONLY_DEVICE;
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return B_PERMISSION_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return B_BUSY;
        case SQLITE_NOMEM:
            return B_NO_MEMORY;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
            // The system's own error says more than a general I/O error, so it is passed on when
            // SQLite kept one.
            if (db_ != nullptr && sqlite3_system_errno(db_) != 0) {
                return StatusFromErrno(sqlite3_system_errno(db_));
            }
            return B_IO_ERROR;
        case SQLITE_CONSTRAINT:
            return B_FILE_EXISTS;
        case SQLITE_TOOBIG:
            return B_ATTR_TOO_LARGE;
        default:
            return B_ERROR;
    }
}

IndexStore::Database::~Database() {
    for (sqlite3_stmt* statement : statements_) {
        sqlite3_finalize(statement);
    }
    for (sqlite3_stmt* statement : folderStatements_) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
}

status_t IndexStore::Database::Check() {
    // Reading the header is the first thing that tells a damaged or foreign file. Only what
    // SQLite finds wrong in the file's own contents is damage: a busy, unreadable or
    // read-only file is reported as what it is.
    for (;;) {
        sqlite3_stmt* statement = nullptr;
        int result = sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &statement, nullptr);
        int32 applicationId = 0;
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement);
            if (result == SQLITE_ROW) {
                applicationId = sqlite3_column_int(statement, 0);
                result = SQLITE_OK;
            }
        }
        sqlite3_finalize(statement);
        if (result != SQLITE_OK) {
            return StatusOf(result);
        }
        if (applicationId == kApplicationId) {
            break;
        }
        if (applicationId != 0) {
            return B_BAD_INDEX_STORE;
        }
        statement = nullptr;
        result =
            sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement);
        }
        const int64 objects = result == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        if (objects < 0) {
            return StatusOf(result);
        }
        if (objects != 0) {
            return B_BAD_INDEX_STORE;
        }
        if (access_ == Access::Read) {
            return B_ENTRY_NOT_FOUND;  // an empty file: a store not made yet
        }
        // In WAL mode before the first commit: a writer killed as it makes the store then
        // leaves a journal that readers pass over (the store reads as empty, not made yet),
        // not one that only a writer can roll back.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        bool created = false;
        const status_t status = CreateSchema(&created);
        if (status != B_OK) {
            return status;
        }
        if (created) {
            break;
        }
        // Another process made it meanwhile: read it as it made it.
    }

    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr);
    const int version = statement != nullptr && sqlite3_step(statement) == SQLITE_ROW
                            ? sqlite3_column_int(statement, 0)
                            : -1;
    sqlite3_finalize(statement);
    if (version != kFormatVersion && version != kUncheckedVersion) {
        return B_BAD_INDEX_STORE;
    }
    checksummed_ = version == kFormatVersion;
    statement = nullptr;
    int result = sqlite3_prepare_v2(db_, "SELECT key, value FROM meta", -1, &statement, nullptr);
    std::string storedRoot;
    bool found = false;
    bool unfinished = false;
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            const std::string_view key = ColumnBytes(statement, 0);
            if (key == "root") {
                storedRoot = std::string(ColumnBytes(statement, 1));
                found = true;
            } else if (key == "unfinished") {
                unfinished = true;
            }
        }
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
        const status_t status = StatusOf(result);
        return status == B_ERROR ? B_BAD_INDEX_STORE : status;
    }
    if (!found || storedRoot != root_) {
        return B_BAD_INDEX_STORE;
    }
    if (unfinished && access_ == Access::Read && !unfinishedToo_) {
        return B_ENTRY_NOT_FOUND;  // ostrell is building it, or was stopped while it did
    }
    if (access_ != Access::Read) {
        // WAL: readers in other processes go on while one writes, and a crash keeps the last
        // commit. NORMAL is safe in WAL mode (a power cut may lose only the latest commits).
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr);
    }
    for (size_t i = 0; i < statements_.size(); ++i) {
        result = sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                                    nullptr);
        if (result != SQLITE_OK) {
            const status_t status = StatusOf(result);
            return status == B_ERROR ? B_BAD_INDEX_STORE : status;
        }
    }
    status_t status = ReadNames();
    if (status == B_OK && access_ != Access::Read) {
        status = FolderTable();
    }
    if (status != B_OK) {
        return status;
    }
    if (!checksummed_ && access_ != Access::Read) {
        return AddChecksums();
    }
    return B_OK;
}

status_t IndexStore::Database::AddChecksums() {
    // The rows of a store from before checksums are taken as they are and sealed.
    status_t status = Begin();
    if (status != B_OK) {
        return status;
    }
    struct Row {
        std::string relative;
        int64 size;
        int64 modified;
        std::string values;
    };
    // The rows are gathered first, because the scan's views end with each step and the updates
    // would change the table being read. The whole store is held in memory meanwhile.
    std::vector<Row> rows;
    status =
        Scan([&](std::string_view relative, int64 size, int64 modified, std::string_view values) {
            rows.push_back({std::string(relative), size, modified, std::string(values)});
        });
    // The order matters: while the flag is false, the scan hands on the blobs as they are. Set
    // earlier, it would take their first 8 bytes for a checksum.
    checksummed_ = true;
    sqlite3_stmt* statement = Prepared(Statement::SetAttributes);
    for (size_t i = 0; status == B_OK && i < rows.size(); ++i) {
        std::string sealed;
        status = Seal(rows[i].relative, rows[i].size, rows[i].modified, rows[i].values, &sealed);
        if (status == B_OK) {
            BindBlob(statement, 1, rows[i].relative);
            BindBlob(statement, 2, sealed);
            status = Step(statement);
        }
    }
    if (status == B_OK) {
        const std::string version = "PRAGMA user_version = " + std::to_string(kFormatVersion);
        status = StatusOf(sqlite3_exec(db_, version.c_str(), nullptr, nullptr, nullptr));
    }
    if (status == B_OK) {
        status = Commit();
    }
    // If it was Commit that failed, the transaction is gone already and Rollback does nothing. The
    // flag goes back so that it matches the rows in the file again.
    if (status != B_OK) {
        Rollback();
        checksummed_ = false;
    }
    return status;
}

status_t IndexStore::Database::ReadNames() {
    std::unordered_map<int64, std::string> names;
    const status_t status = Names(&names);
    if (status != B_OK) {
        return status;
    }
    for (const auto& [id, name] : names) {
        nameIds_[name] = id;
    }
    namesById_ = std::move(names);
    return B_OK;
}

// Gives null when the id is unknown even after the names were read again, or when reading them
// failed. The pointer leads into the map, which a later call may replace, so it must be used
// before the next one.
const std::string* IndexStore::Database::NameOf(int64 id) {
    auto name = namesById_.find(id);
    if (name == namesById_.end()) {
        // Another connection may have added it since they were read.
        std::unordered_map<int64, std::string> names;
        if (Names(&names) != B_OK) {
            return nullptr;
        }
        namesById_ = std::move(names);
        name = namesById_.find(id);
        if (name == namesById_.end()) {
            return nullptr;
        }
    }
    return &name->second;
}

bool IndexStore::Database::ChecksumOf(std::string_view relative, int64 size, int64 modified,
                                      std::string_view values, uint64_t* sum) {
    RowChecksum checksum(relative, size, modified);
    value_codec::Reader reader(values);
    value_codec::EncodedValue value;
    while (reader.Next(&value)) {
        const std::string* name = NameOf(value.nameId);
        if (name == nullptr) {
            return false;
        }
        checksum.AddValue(*name, value.type, value.bytes);
    }
    if (reader.Damaged()) {
        return false;
    }
    *sum = checksum.Value();
    return true;
}

status_t IndexStore::Database::Seal(std::string_view relative, int64 size, int64 modified,
                                    std::string_view values, std::string* sealed) {
    uint64_t sum = 0;
    if (!ChecksumOf(relative, size, modified, values, &sum)) {
        return B_BAD_INDEX_STORE;
    }
    sealed->clear();
    sealed->reserve(RowChecksum::kBytes + values.size());
    for (size_t i = 0; i < RowChecksum::kBytes; ++i) {
        sealed->push_back(char(sum >> (8 * i)));
    }
    sealed->append(values);
    return B_OK;
}

bool IndexStore::Database::Unseal(std::string_view relative, int64 size, int64 modified,
                                  std::string_view blob, std::string_view* values) {
    if (!checksummed_) {
        *values = blob;  // a store from before checksums: its rows are taken as they are
        return true;
    }
    if (blob.size() < RowChecksum::kBytes) {
        return false;
    }
    uint64_t stored = 0;
    for (size_t i = 0; i < RowChecksum::kBytes; ++i) {
        stored |= uint64_t(uint8_t(blob[i])) << (8 * i);
    }
    *values = blob.substr(RowChecksum::kBytes);
    uint64_t sum = 0;
    return ChecksumOf(relative, size, modified, *values, &sum) && sum == stored;
}

status_t IndexStore::Database::CreateSchema(bool* created) {
    *created = false;
    // The write lock is taken before the file is looked at, so the count below cannot be outdated
    // by the time the tables are made.
    int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        return StatusOf(result);
    }
    // Two processes may find the file empty at once: the one that got the write lock first
    // made the schema, and the other finds it here.
    sqlite3_stmt* statement = nullptr;
    result = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
    }
    const int64 objects = result == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    // B_OK with created still false tells Check to read the header again.
    if (objects != 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return objects < 0 ? StatusOf(result) : B_OK;
    }
    std::string sql = kSchema;
    // The id and version are part of the same transaction as the tables. Others see an empty file
    // or a whole store, not one without its mark.
    sql += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
    sql += "PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
    result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return StatusOf(result);
    }
    statement = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT INTO meta(key, value) VALUES ('format', 'mp3veskal index store'),"
                       " ('root', ?1), ('generation', ?2)",
                       -1, &statement, nullptr);
    BindBlob(statement, 1, root_);
    // A random start, so that no snapshot image of an earlier store of this name can pass for
    // one of this store.
    std::random_device random;
    // 31 random bits above 24 others give a number from 0 to 2^55 - 1. It is not negative, so -1
    // stays free to mean that no generation is recorded, and there is ample room to count up.
    sqlite3_bind_int64(statement, 2, (int64(random() & 0x7fffffff) << 24) | (random() & 0xffffff));
    result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    const int64 created_at = Now();
    for (const BuiltInIndex& index : kBuiltInIndexes) {
        // Tests the step before, the first time that of the meta rows, so one failure ends the
        // loop and is handled once below.
        if (result != SQLITE_DONE) {
            break;
        }
        statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO indexes(name, type, created) VALUES (?1, ?2, ?3)", -1,
                           &statement, nullptr);
        BindText(statement, 1, index.name);
        sqlite3_bind_int64(statement, 2, index.type);
        sqlite3_bind_int64(statement, 3, created_at);
        result = sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    if (result != SQLITE_DONE) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return StatusOf(result);
    }
    result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return StatusOf(result);
    }
    *created = true;
    return B_OK;
}

// Sets or clears the mark by adding or deleting one meta row. While it stands, readers opened
// through Open are told there is no store yet. Clearing it when it is not set succeeds too.
status_t IndexStore::Database::SetUnfinished(bool unfinished) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db_,
                                    unfinished ? "INSERT OR REPLACE INTO meta VALUES "
                                                 "('unfinished', 1)"
                                               : "DELETE FROM meta WHERE key = 'unfinished'",
                                    -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return result == SQLITE_DONE ? B_OK : StatusOf(result);
}

status_t IndexStore::Database::Unfinished(bool* unfinished) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db_, "SELECT 1 FROM meta WHERE key = 'unfinished'", -1,
                                    &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    *unfinished = result == SQLITE_ROW;
    return result == SQLITE_ROW || result == SQLITE_DONE ? B_OK : StatusOf(result);
}

namespace {

// A program's notes are kept in the meta table under this prefix, so that no name of theirs
// can stand for one of the store's own records ("root", "unfinished" and the others).
std::string NoteKey(const std::string& name) {
    return "note:" + name;
}

}  // namespace

// Writes or overwrites one number under the prefixed key. Outside a transaction it takes effect at
// once and leaves the generation as it is.
status_t IndexStore::Database::SetNote(const std::string& name, int64 value) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta VALUES (?1, ?2)", -1,
                                    &statement, nullptr);
    if (result == SQLITE_OK) {
        BindText(statement, 1, NoteKey(name));
        sqlite3_bind_int64(statement, 2, value);
        result = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return result == SQLITE_DONE ? B_OK : StatusOf(result);
}

// B_ENTRY_NOT_FOUND stands for a missing note and for one that is not an integer; the output is
// then left alone.
status_t IndexStore::Database::GetNote(const std::string& name, int64* value) {
    sqlite3_stmt* statement = nullptr;
    int result =
        sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?1", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        BindText(statement, 1, NoteKey(name));
        result = sqlite3_step(statement);
        // A note that is not a number is none: its program writes it again.
        if (result == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_INTEGER) {
            result = SQLITE_DONE;
        } else if (result == SQLITE_ROW) {
            *value = sqlite3_column_int64(statement, 0);
        }
    }
    sqlite3_finalize(statement);
    if (result == SQLITE_ROW) {
        return B_OK;
    }
    return result == SQLITE_DONE ? B_ENTRY_NOT_FOUND : StatusOf(result);
}

sqlite3_stmt* IndexStore::Database::Prepared(Statement statement) {
    return statements_[size_t(statement)];
}

// Runs a statement whose rows, if any, are of no interest. The caller binds first; the bindings
// are cleared here even on failure, so they must be made anew for each run.
status_t IndexStore::Database::Step(sqlite3_stmt* statement) {
    Reset reset{statement};
    const int result = sqlite3_step(statement);
    return result == SQLITE_DONE || result == SQLITE_ROW ? B_OK : StatusOf(result);
}

status_t IndexStore::Database::StepToRow(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) {
        return B_ENTRY_NOT_FOUND;
    }
    return result == SQLITE_ROW ? B_OK : StatusOf(result);
}

// Compares text alone and does not resolve links or dots. With the root "/vol", "/vol" gives the
// empty path and "/vol/a" gives "a", while paths outside the root give false.
bool IndexStore::Database::Relative(std::string_view path, std::string* relative) const {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    // This root is itself the separator, so one character is cut off and not the root plus a
    // slash.
    if (root_ == "/") {
        *relative = std::string(path.substr(1));
        return true;
    }
    if (path.compare(0, root_.size(), root_) != 0) {
        return false;
    }
    if (path.size() == root_.size()) {
        relative->clear();
        return true;
    }
    // Without this test "/volume/a" would pass as lying below "/vol".
    if (path[root_.size()] != '/') {
        return false;
    }
    *relative = std::string(path.substr(root_.size() + 1));
    return true;
}

// The way back from Relative. The root "/" gets no second slash, so "a" becomes "/a".
std::string IndexStore::Database::Absolute(std::string_view relative) const {
    if (relative.empty()) {
        return root_;
    }
    std::string path = root_;
    if (path != "/") {
        path += '/';
    }
    path.append(relative);
    return path;
}

status_t IndexStore::Database::Begin() {
    if (depth_ > 0) {
        if (lost_ != B_OK) {
            return lost_;  // a savepoint now would begin a transaction of its own
        }
        const status_t status = Step(Prepared(Statement::Savepoint));
        if (status != B_OK) {
            return status;
        }
        ++depth_;
        writing_ = true;  // a read turned write: SQLite takes the write lock at the change
        return B_OK;
    }
    const status_t status = Step(Prepared(Statement::Begin));
    depth_ = status == B_OK ? 1 : 0;
    writing_ = status == B_OK;
    unstamped_.reset();
    lost_ = B_OK;
    return status;
}

// A plain BEGIN takes no write lock, and the state that is read is fixed by the first read after
// it. Nested inside a writing transaction, it leaves that one a writing one.
status_t IndexStore::Database::BeginRead() {
    if (depth_ > 0) {
        if (lost_ != B_OK) {
            return lost_;
        }
        const status_t status = Step(Prepared(Statement::Savepoint));
        if (status == B_OK) {
            ++depth_;
        }
        return status;
    }
    writing_ = false;
    lost_ = B_OK;
    const status_t status = Step(Prepared(Statement::BeginRead));
    depth_ = status == B_OK ? 1 : 0;
    return status;
}

// Inner levels are folded into the one outside them; only the outermost commit makes the changes
// last. A failed Commit has already ended its own level, so a further Rollback would undo the next
// level out, or do nothing if there is none.
status_t IndexStore::Database::Commit() {
    if (depth_ == 0) {
        return B_NO_INIT;
    }
    if (depth_ > 1) {
        if (lost_ == B_OK) {
            const status_t status = Step(Prepared(Statement::ReleaseSavepoint));
            if (status != B_OK) {
                Rollback();
                return status;
            }
        }
        // If the transaction was lost there is no savepoint to release, so the level is just
        // counted off and its failure passed outward.
        --depth_;
        return lost_;
    }
    // The outer caller must learn that its changes are gone, even though its own last step may
    // have succeeded.
    if (lost_ != B_OK) {
        const status_t lost = lost_;
        Rollback();
        return lost;
    }
    if (writing_) {
        // The generation moves inside the transaction, together with the rows. An image written
        // under the earlier number then no longer matches.
        writing_ = false;
        // Readers tell a snapshot image of this state from one of an older state by it.
        const status_t bumped = Step(Prepared(Statement::BumpGeneration));
        if (bumped != B_OK) {
            Rollback();
            return bumped;
        }
    }
    const status_t status = Step(Prepared(Statement::Commit));
    if (status != B_OK) {
        // A COMMIT that fails, for instance on a busy store, can leave the transaction open, so it
        // is ended here.
        Rollback();
        return status;
    }
    depth_ = 0;
    return B_OK;
}

void IndexStore::Database::Rollback() {
    if (depth_ == 0) {
        return;
    }
    // Names added by what is undone are gone, and their ids may be given to others: forget
    // them all and read them again when needed. So may be a stamp's removal.
    unstamped_.reset();
    nameIds_.clear();
    namesById_.clear();
    if (depth_ > 1) {
        --depth_;
        if (lost_ != B_OK) {
            return;
        }
        if (sqlite3_get_autocommit(db_) != 0) {
            // The failure ended the whole transaction: the outer levels have nothing left.
            lost_ = B_NO_INIT;
            return;
        }
        Step(Prepared(Statement::RollbackToSavepoint));
        Step(Prepared(Statement::ReleaseSavepoint));
        return;
    }
    depth_ = 0;
    writing_ = false;
    lost_ = B_OK;
    Step(Prepared(Statement::Rollback));
}

// Lists the built-in indexes in the order of their own table and then the others by name. The
// times run parallel to the descriptions and may be left out with null. The outputs are changed
// only after all rows were read.
status_t IndexStore::Database::ListIndexes(std::vector<IndexDescription>* indexes,
                                           std::vector<int64>* created) {
    sqlite3_stmt* statement = Prepared(Statement::ListIndexes);
    Reset reset{statement};
    std::vector<IndexDescription> builtIn(kBuiltInIndexes.size());
    std::vector<int64> builtInCreated(kBuiltInIndexes.size());
    std::vector<IndexDescription> others;
    std::vector<int64> othersCreated;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        IndexDescription index;
        index.name = std::string(ColumnBytes(statement, 0));
        index.type = type_code(sqlite3_column_int64(statement, 1));
        const int64 when = sqlite3_column_int64(statement, 2);
        const int slot = BuiltInPosition(index.name);
        if (slot >= 0) {
            builtIn[size_t(slot)] = std::move(index);
            builtInCreated[size_t(slot)] = when;
        } else {
            others.push_back(std::move(index));
            othersCreated.push_back(when);
        }
    }
    if (result != SQLITE_DONE) {
        return StatusOf(result);
    }
    indexes->clear();
    std::vector<int64> times;
    for (size_t i = 0; i < builtIn.size(); ++i) {
        // A slot without a name belongs to a built-in index the store has no row for, and it is
        // left out.
        if (!builtIn[i].name.empty()) {
            indexes->push_back(std::move(builtIn[i]));
            times.push_back(builtInCreated[i]);
        }
    }
    for (size_t i = 0; i < others.size(); ++i) {
        indexes->push_back(std::move(others[i]));
        times.push_back(othersCreated[i]);
    }
    if (created != nullptr) {
        *created = std::move(times);
    }
    return B_OK;
}

status_t IndexStore::Database::GetIndex(const std::string& name, type_code* type, int64* created) {
    sqlite3_stmt* statement = Prepared(Statement::GetIndex);
    Reset reset{statement};
    BindText(statement, 1, name);
    if (const status_t status = StepToRow(statement); status != B_OK) {
        return status;
    }
    *type = type_code(sqlite3_column_int64(statement, 0));
    if (created != nullptr) {
        *created = sqlite3_column_int64(statement, 1);
    }
    return B_OK;
}

// Enters the index in the catalogue and touches no file row, so values of files already stored are
// not filled in here.
status_t IndexStore::Database::AddIndex(const std::string& name, type_code type) {
    type_code existing = 0;
    const status_t found = GetIndex(name, &existing, nullptr);
    if (found == B_OK) {
        return B_FILE_EXISTS;
    }
    if (found != B_ENTRY_NOT_FOUND) {
        return found;
    }
    sqlite3_stmt* statement = Prepared(Statement::AddIndex);
    BindText(statement, 1, name);
    sqlite3_bind_int64(statement, 2, int64(type));
    sqlite3_bind_int64(statement, 3, Now());
    return Step(statement);
}

status_t IndexStore::Database::RemoveIndex(const std::string& name) {
    type_code existing = 0;
    // Deleting a row that is not there succeeds in SQL, so the name is looked up first to report
    // it. Values already in the file rows stay.
    const status_t found = GetIndex(name, &existing, nullptr);
    if (found != B_OK) {
        return found;
    }
    sqlite3_stmt* statement = Prepared(Statement::RemoveIndex);
    BindText(statement, 1, name);
    return Step(statement);
}

status_t IndexStore::Database::Names(std::unordered_map<int64, std::string>* names) {
    sqlite3_stmt* statement = Prepared(Statement::AllNames);
    // The statements are null until Check has prepared them. The result is added to the caller's
    // map, which is not emptied first.
    if (statement == nullptr) {
        return B_NO_INIT;
    }
    Reset reset{statement};
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        (*names)[sqlite3_column_int64(statement, 0)] = std::string(ColumnBytes(statement, 1));
    }
    return result == SQLITE_DONE ? B_OK : StatusOf(result);
}

status_t IndexStore::Database::NameId(const std::string& name, int64* id) {
    const auto found = nameIds_.find(name);
    if (found != nameIds_.end()) {
        *id = found->second;
        return B_OK;
    }
    // Another connection may have added it meanwhile: look again before adding.
    status_t status = ReadNames();
    if (status != B_OK) {
        return status;
    }
    const auto again = nameIds_.find(name);
    if (again != nameIds_.end()) {
        *id = again->second;
        return B_OK;
    }
    sqlite3_stmt* statement = Prepared(Statement::AddName);
    BindText(statement, 1, name);
    status = Step(statement);
    if (status != B_OK) {
        return status;
    }
    *id = sqlite3_last_insert_rowid(db_);
    // Only remembered once the transaction is known to commit would be exact; an id of a
    // rolled-back name is looked up again, since the lookup above misses it.
    nameIds_[name] = *id;
    namesById_[*id] = name;
    return B_OK;
}
