// The store's folder stamps: a table of its own, keyed by the folder's path relative to the
// root, each row with a checksum of its path and stamp (RowChecksum, the device as a value).
// Stores from before stamps lack the table; their readers find no stamps, and a writer adds
// the table on opening (an older program's reads and writes of the store go on as before:
// it knows nothing of the table, and only its puts could make a stamp unsound, which the
// version that adds the table never leaves behind it, see IndexStore::SetFolderStamps).
#include <cstring>
#include <string>
#include <vector>

#include "platform/storage/store/RowChecksum.h"
#include "platform/storage/store/StatementBinding.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/support/Errors.h"

namespace {

using statement_binding::BindBlob;
using statement_binding::ColumnBytes;
using statement_binding::Reset;

constexpr const char* kFolderSql[] = {
    ("INSERT OR REPLACE INTO folders(path, device, inode, changed, checksum)"
     " VALUES (?1, ?2, ?3, ?4, ?5)"),
    "DELETE FROM folders WHERE path = ?1",
    "DELETE FROM folders WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
    "DELETE FROM folders",
    "SELECT path, device, inode, changed, checksum FROM folders",
};
static_assert(std::size(kFolderSql) == size_t(IndexStore::Database::FolderSql::kCount));

int64 StampChecksum(std::string_view relative, const FolderStamp& stamp) {
    RowChecksum checksum(relative, stamp.inode, stamp.changed);
    char device[8];
    std::memcpy(device, &stamp.device, sizeof device);
    checksum.AddValue("device", 0, std::string_view(device, sizeof device));
    return int64(checksum.Value());
}

}  // namespace

status_t IndexStore::Database::FolderTable() {
    return StatusOf(sqlite3_exec(db_,
                                 "CREATE TABLE IF NOT EXISTS folders(path BLOB PRIMARY KEY,"
                                 " device INTEGER NOT NULL, inode INTEGER NOT NULL,"
                                 " changed INTEGER NOT NULL, checksum INTEGER NOT NULL)"
                                 " WITHOUT ROWID",
                                 nullptr, nullptr, nullptr));
}

sqlite3_stmt* IndexStore::Database::FolderStatement(FolderSql which, status_t* status) {
    *status = B_OK;
    sqlite3_stmt*& statement = folderStatements_[size_t(which)];
    if (statement != nullptr) {
        return statement;
    }
    const int result = sqlite3_prepare_v3(db_, kFolderSql[size_t(which)], -1,
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result == SQLITE_OK) {
        return statement;
    }
    statement = nullptr;
    // A store without the table has no stamps; anything else is a failure to tell.
    const bool missing = (result & 0xff) == SQLITE_ERROR &&
                         std::strstr(sqlite3_errmsg(db_), "no such table") != nullptr;
    *status = missing ? B_OK : StatusOf(result);
    return nullptr;
}

status_t IndexStore::Database::Unstamp(std::string_view relative) {
    const size_t slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (depth_ > 0 && unstamped_ && *unstamped_ == folder) {
        return B_OK;  // removed already in this transaction, and nothing set it since
    }
    status_t status = B_OK;
    sqlite3_stmt* statement = FolderStatement(FolderSql::RemoveOne, &status);
    if (statement == nullptr) {
        return status;
    }
    BindBlob(statement, 1, folder);
    status = Step(statement);
    if (status == B_OK && depth_ > 0) {
        unstamped_ = std::string(folder);
    }
    return status;
}

status_t IndexStore::Database::SetFolderStamps(const std::string& below,
                                               const std::vector<FolderStamp>& stamps) {
    std::string top;
    if (!Relative(below, &top)) {
        return B_BAD_VALUE;
    }
    std::vector<std::string> relatives(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (!Relative(stamps[i].path, &relatives[i]) ||
            !(top.empty() || relatives[i] == top || relatives[i].starts_with(top + "/"))) {
            return B_BAD_VALUE;
        }
    }
    unstamped_.reset();
    status_t status = B_OK;
    sqlite3_stmt* remove =
        FolderStatement(top.empty() ? FolderSql::RemoveAll : FolderSql::RemoveBelow, &status);
    sqlite3_stmt* insert = FolderStatement(FolderSql::Insert, &status);
    if (remove == nullptr || insert == nullptr) {
        return status == B_OK ? B_NOT_SUPPORTED : status;  // a store read without the table
    }
    if (!top.empty()) {
        BindBlob(remove, 1, top);
        // Everything below "dir/" sorts from "dir/" up to "dir0" ('0' follows '/').
        BindBlob(remove, 2, top + "/");
        BindBlob(remove, 3, top + "0");
    }
    status = Step(remove);
    for (size_t i = 0; status == B_OK && i < stamps.size(); ++i) {
        BindBlob(insert, 1, relatives[i]);
        sqlite3_bind_int64(insert, 2, stamps[i].device);
        sqlite3_bind_int64(insert, 3, stamps[i].inode);
        sqlite3_bind_int64(insert, 4, stamps[i].changed);
        sqlite3_bind_int64(insert, 5, StampChecksum(relatives[i], stamps[i]));
        status = Step(insert);
    }
    return status;
}

status_t IndexStore::Database::ListFolderStamps(
    const std::function<void(std::string_view relative, const FolderStamp&)>& found) {
    status_t status = B_OK;
    sqlite3_stmt* statement = FolderStatement(FolderSql::List, &status);
    if (statement == nullptr) {
        return status;
    }
    Reset reset{statement};
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string_view relative = ColumnBytes(statement, 0);
        FolderStamp stamp;
        stamp.device = sqlite3_column_int64(statement, 1);
        stamp.inode = sqlite3_column_int64(statement, 2);
        stamp.changed = sqlite3_column_int64(statement, 3);
        if (sqlite3_column_int64(statement, 4) == StampChecksum(relative, stamp)) {
            found(relative, stamp);
        }
    }
    return StatusOf(result);
}
