// Binding values to the store's prepared statements and reading their columns, as the
// store's SQL does everywhere: paths and value lists as blobs, names as texts.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace statement_binding {

// Puts a statement back for its next use when the scope ends, whichever way it ends.
struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

inline void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

inline void BindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
    // A zero-length blob, not NULL, for the empty path of the root and empty value lists.
    sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(), int(bytes.size()),
                      SQLITE_TRANSIENT);
}

inline std::string_view ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data == nullptr ? std::string_view()
                           : std::string_view(static_cast<const char*>(data), size_t(size));
}

}  // namespace statement_binding
