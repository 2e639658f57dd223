// The store's entries: a file's row (its path relative to the root, size, modification time
// and sealed values), put, read, removed and listed in path order.
#include <string>
#include <vector>

#include "platform/storage/store/StatementBinding.h"
#include "platform/storage/store/StoreDatabase.h"
#include "platform/storage/store/ValueCodec.h"
#include "platform/support/Errors.h"

namespace {

using statement_binding::BindBlob;
using statement_binding::ColumnBytes;
using statement_binding::Reset;

}  // namespace

// Turns each name into its id through NameId and appends the value in the order given. An empty
// name or a failed lookup stops the work with the values before it already in encoded, so the
// result counts only with B_OK. No attributes give an empty blob, which Decode reads back as no
// values.
status_t IndexStore::Database::Encode(const std::vector<StoredAttribute>& attributes,
                                      std::string* encoded) {
    encoded->clear();
    for (const StoredAttribute& attribute : attributes) {
        if (attribute.name.empty()) {
            return B_BAD_VALUE;
        }
        int64 id = 0;
        const status_t status = NameId(attribute.name, &id);
        if (status != B_OK) {
            return status;
        }
        value_codec::Append(encoded, id, attribute.type, attribute.bytes);
    }
    return B_OK;
}

status_t IndexStore::Database::Decode(std::string_view encoded,
                                      std::vector<StoredAttribute>* attributes) {
    // The blob is parsed to its end before the caller's list is cleared, so a blob that does not
    // decode leaves that list as it was. An id without a name is found later, when the list
    // already holds the values before it.
    std::vector<value_codec::EncodedValue> values;
    if (!value_codec::DecodeAll(encoded, &values)) {
        return B_BAD_INDEX_STORE;
    }
    attributes->clear();
    for (const value_codec::EncodedValue& value : values) {
        // Names come from the map kept in namesById_. An id it lacks makes the whole map load
        // again, once for that value; an id still missing then has no name in the store, which
        // counts as damage. The lookup is repeated after the move because the old iterator
        // belonged to the replaced map.
        auto name = namesById_.find(value.nameId);
        if (name == namesById_.end()) {
            std::unordered_map<int64, std::string> names;
            const status_t status = Names(&names);
            if (status != B_OK) {
                return status;
            }
            namesById_ = std::move(names);
            name = namesById_.find(value.nameId);
            if (name == namesById_.end()) {
                return B_BAD_INDEX_STORE;
            }
        }
        // The bytes are copied here because value.bytes only points into encoded.
        attributes->push_back({name->second, value.type, std::string(value.bytes)});
    }
    return B_OK;
}

// Stores one file under its path relative to the root. The root itself, whose relative path is
// empty, is refused, as it is in Get and Remove.
status_t IndexStore::Database::Put(const StoredFile& file) {
    std::string relative;
    if (!Relative(file.path, &relative) || relative.empty()) {
        return B_BAD_VALUE;
    }
    // One value a name: the last one given wins.
    std::vector<StoredAttribute> unique;
    // A repeated name takes over the place of its first value: a=1, b=2, a=3 is stored as a=3,
    // b=2.
    for (const StoredAttribute& attribute : file.attributes) {
        bool replaced = false;
        for (StoredAttribute& kept : unique) {
            if (kept.name == attribute.name) {
                kept = attribute;
                replaced = true;
            }
        }
        if (!replaced) {
            unique.push_back(attribute);
        }
    }
    std::string encoded;
    status_t status = Encode(unique, &encoded);
    if (status != B_OK) {
        return status;
    }
    std::string sealed;
    // Seal is given the path, size and time along with the values. Get, List and ScanRows hand
    // Unseal the same three from the row, so they have to be stored exactly as they were sealed.
    if (checksummed_) {
        status = Seal(relative, file.size, file.modified, encoded, &sealed);
        if (status != B_OK) {
            return status;
        }
    } else {
        sealed = std::move(encoded);  // a read-only store from before checksums: refused below
    }
    sqlite3_stmt* statement = Prepared(Statement::PutFile);
    BindBlob(statement, 1, relative);
    sqlite3_bind_int64(statement, 2, file.size);
    sqlite3_bind_int64(statement, 3, file.modified);
    BindBlob(statement, 4, sealed);
    // The stamp is touched only once the row is written. If Unstamp then fails, its status is
    // returned although the row's own statement succeeded.
    const status_t put = Step(statement);
    // An entry its folder's reading may not have found: that reading's stamp goes with it.
    return put == B_OK ? Unstamp(relative) : put;
}

status_t IndexStore::Database::Get(const std::string& path, StoredFile* file) {
    std::string relative;
    if (!Relative(path, &relative) || relative.empty()) {
        return B_BAD_VALUE;
    }
    sqlite3_stmt* statement = Prepared(Statement::GetFile);
    // Declared before any column is read, so it goes out of scope only after Decode has used the
    // values: SQLite's column bytes hold only until the statement is stepped again or reset.
    Reset reset{statement};
    BindBlob(statement, 1, relative);
    if (const status_t status = StepToRow(statement); status != B_OK) {
        return status;
    }
    // Path, size and time are filled in before the seal is checked. On B_BAD_INDEX_STORE they may
    // therefore be set while the attributes are not.
    file->path = Absolute(relative);
    file->size = sqlite3_column_int64(statement, 0);
    file->modified = sqlite3_column_int64(statement, 1);
    std::string_view values;
    if (!Unseal(relative, file->size, file->modified, ColumnBytes(statement, 2), &values)) {
        return B_BAD_INDEX_STORE;
    }
    return Decode(values, &file->attributes);
}

status_t IndexStore::Database::Remove(const std::string& path) {
    std::string relative;
    if (!Relative(path, &relative) || relative.empty()) {
        return B_BAD_VALUE;
    }
    sqlite3_stmt* statement = Prepared(Statement::RemoveFile);
    BindBlob(statement, 1, relative);
    const status_t status = Step(statement);
    if (status != B_OK) {
        return status;
    }
    // A DELETE that matches no row still succeeds in SQLite, so the number of changed rows is what
    // tells a removed entry from one that was not there.
    return sqlite3_changes(db_) > 0 ? B_OK : B_ENTRY_NOT_FOUND;
}

// Removes an entry and everything below it. Here an empty relative path is allowed and means the
// whole store. Matching nothing is no error, unlike in Remove: the count is then 0. The count is
// written only on success, and removed may be null.
status_t IndexStore::Database::RemoveTree(const std::string& path, int64* removed) {
    std::string relative;
    if (!Relative(path, &relative)) {
        return B_BAD_VALUE;
    }
    status_t status;
    if (relative.empty()) {
        status = Step(Prepared(Statement::RemoveAll));
    } else {
        sqlite3_stmt* statement = Prepared(Statement::RemoveRange);
        // The first value is the path itself, the other two bound what lies below it. For "a/b"
        // the range runs from "a/b/" to "a/b0", which leaves out the siblings "a/b.txt" ('.' sorts
        // before '/') and "a/bc" ('c' sorts after '0').
        BindBlob(statement, 1, relative);
        // Everything below "dir/" sorts from "dir/" up to "dir0" ('0' follows '/').
        BindBlob(statement, 2, relative + "/");
        BindBlob(statement, 3, relative + "0");
        status = Step(statement);
    }
    if (status == B_OK && removed != nullptr) {
        *removed = sqlite3_changes(db_);
    }
    return status;
}

status_t IndexStore::Database::RemoveAll() {
    return Step(Prepared(Statement::RemoveAll));
}

status_t IndexStore::Database::List(const std::string& path, std::vector<StoredFile>* files,
                                    int64* damaged) {
    // The list is emptied first, and rows found before a failure stay in it. The entries carry no
    // attributes; Get reads those.
    files->clear();
    return List(
        path,
        [files](const std::string& absolute, int64 size, int64 modified) {
            StoredFile file;
            file.path = absolute;
            file.size = size;
            file.modified = modified;
            files->push_back(std::move(file));
        },
        damaged);
}

// Unseals each row only to check it. A damaged row is still reported, with -1 for size and time,
// so the caller learns that the path exists; ScanRows leaves such rows out instead.
status_t IndexStore::Database::List(
    const std::string& path, const std::function<void(const std::string&, int64, int64)>& found,
    int64* damaged) {
    std::string relative;
    if (!Relative(path, &relative)) {
        return B_BAD_VALUE;
    }
    sqlite3_stmt* statement =
        Prepared(relative.empty() ? Statement::ListAll : Statement::ListRange);
    Reset reset{statement};
    if (!relative.empty()) {
        BindBlob(statement, 1, relative);
        BindBlob(statement, 2, relative + "/");
        BindBlob(statement, 3, relative + "0");
    }
    int64 failed = 0;
    int result;
    std::string absolute;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        // This path hides the parameter of the same name: it is the row's relative path, the form
        // Put sealed the row with and so the one Unseal needs.
        const std::string_view path = ColumnBytes(statement, 0);
        absolute = Absolute(path);
        int64 size = sqlite3_column_int64(statement, 1);
        int64 modified = sqlite3_column_int64(statement, 2);
        std::string_view values;
        if (!Unseal(path, size, modified, ColumnBytes(statement, 3), &values)) {
            // Its size and time cannot be trusted: the file is read again.
            size = -1;
            modified = -1;
            ++failed;
        }
        // The string is reused for the next row, so the callback must copy the path if it wants to
        // keep it.
        found(absolute, size, modified);
    }
    // Written even when stepping failed; it then counts the damaged rows met up to that point.
    if (damaged != nullptr) {
        *damaged = failed;
    }
    return result == SQLITE_DONE ? B_OK : StatusOf(result);
}

// Runs a statement without parameters and takes the first column of its first row. With no row,
// value stays untouched and the result code goes through StatusOf.
status_t IndexStore::Database::OneInteger(Statement which, int64* value) {
    sqlite3_stmt* statement = Prepared(which);
    Reset reset{statement};
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW) {
        return StatusOf(result);
    }
    *value = sqlite3_column_int64(statement, 0);
    return B_OK;
}

status_t IndexStore::Database::Count(int64* count) {
    return OneInteger(Statement::Count, count);
}

status_t IndexStore::Database::DataVersion(int64* version) {
    return OneInteger(Statement::DataVersion, version);
}

status_t IndexStore::Database::Generation(int64* generation) {
    sqlite3_stmt* statement = Prepared(Statement::Generation);
    Reset reset{statement};
    const int result = sqlite3_step(statement);
    // No row is a valid answer here and reads as -1, which is why this does not go through
    // OneInteger.
    if (result == SQLITE_DONE) {
        *generation = -1;
        return B_OK;
    }
    if (result != SQLITE_ROW) {
        return StatusOf(result);
    }
    *generation = sqlite3_column_int64(statement, 0);
    return B_OK;
}

status_t IndexStore::Database::Scan(const ScanRow& row) {
    return ScanRows(Prepared(Statement::Scan), row);
}

// Without an upper bound another statement is chosen, one that takes only the first parameter.
// ScanRows steps the bound statement and resets it when done.
status_t IndexStore::Database::ScanRange(std::string_view from, const std::string* to,
                                         const ScanRow& row) {
    sqlite3_stmt* statement = Prepared(to == nullptr ? Statement::ScanFrom : Statement::ScanRange);
    BindBlob(statement, 1, from);
    if (to != nullptr) {
        BindBlob(statement, 2, *to);
    }
    return ScanRows(statement, row);
}

// One damaged row does not end the scan: the intact rows after it are still handed on, and
// B_BAD_INDEX_STORE comes at the end. A caller can thus have received rows and still get an error.
// A failure of SQLite itself takes precedence over damage.
status_t IndexStore::Database::ScanRows(sqlite3_stmt* statement, const ScanRow& row) {
    Reset reset{statement};
    bool damaged = false;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string_view relative = ColumnBytes(statement, 0);
        const int64 size = sqlite3_column_int64(statement, 1);
        const int64 modified = sqlite3_column_int64(statement, 2);
        std::string_view values;
        if (!Unseal(relative, size, modified, ColumnBytes(statement, 3), &values)) {
            damaged = true;  // never handed on
            continue;
        }
        // Path and values point into the current row, so they hold only during this call.
        row(relative, size, modified, values);
    }
    if (result != SQLITE_DONE) {
        return StatusOf(result);
    }
    return damaged ? B_BAD_INDEX_STORE : B_OK;
}

status_t IndexStore::Database::PathAfter(std::string_view from, int64 skip, std::string* path) {
    sqlite3_stmt* statement = Prepared(Statement::PathAfter);
    Reset reset{statement};
    BindBlob(statement, 1, from);
    sqlite3_bind_int64(statement, 2, skip);
    if (const status_t status = StepToRow(statement); status != B_OK) {
        return status;
    }
    // Copies the path out while the statement still stands on its row; without a row the caller's
    // string is unchanged.
    path->assign(ColumnBytes(statement, 0));
    return B_OK;
}
