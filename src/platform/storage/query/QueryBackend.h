// The source of the answers of BQuery. The snapshot backend answers from the volumes' store
// snapshots; the tests of the program's logic install switches around it
// (tests/platform/storage/support), to fail where a real volume will not fail on demand.
// Every step of BQuery asks ActiveQueryBackend().
#pragma once

#include <memory>
#include <string_view>

#include "platform/storage/files/EntryRef.h"
#include "platform/storage/volumes/Volume.h"

namespace predicate {
struct Node;
struct Value;
enum class Matching : uint8_t;
}  // namespace predicate

// The answers of one started query, read one at a time.
class QueryCursor {
public:
    virtual ~QueryCursor() = default;
    // B_OK and the next match, or B_ENTRY_NOT_FOUND at the end.
    virtual status_t Next(entry_ref* ref) = 0;
    // The value the volume's index of the attribute holds for the match Next gave last, as
    // the query saw it (a string's text stays valid while the cursor lives). B_BAD_INDEX when
    // the volume has no such index, B_ENTRY_NOT_FOUND when the match has no value of the
    // index's family, B_BAD_DATA when what holds it is damaged, B_NO_INIT before the first
    // match.
    virtual status_t IndexedValue(std::string_view attribute, predicate::Value* value) const = 0;
    // The type of the volume's index of the attribute; B_BAD_INDEX when it has none.
    virtual status_t IndexType(std::string_view attribute, type_code* type) const = 0;
};

class QueryBackend {
public:
    virtual ~QueryBackend() = default;

    // The status of binding a query to the volume.
    virtual status_t BindQuery(const BVolume& volume) = 0;
    // The status of setting a predicate on a query bound to the volume (or on an unbound
    // query when the volume is unset). The predicate has been parsed already.
    virtual status_t CheckPredicate(const BVolume& volume) = 0;
    // Starts the query: B_OK and a cursor, B_BAD_INDEX when no index answers it, another
    // status when the volume cannot run it now. String terms meet values as `matching` says.
    virtual status_t StartQuery(const BVolume& volume, const predicate::Node& tree,
                                predicate::Matching matching,
                                std::unique_ptr<QueryCursor>* cursor) = 0;
};

// The backend in use: the one installed last, else the snapshot backend.
std::shared_ptr<QueryBackend> ActiveQueryBackend();
// Installs a backend (null: back to the snapshot one). Returns the one it replaces.
std::shared_ptr<QueryBackend> InstallQueryBackend(std::shared_ptr<QueryBackend> backend);

// The search itself: the volume's snapshot (SnapshotCache.h) matches the tree
// (snapshot/Matcher.cpp), and the hits are checked to still exist as they are read
// (HitCursor.h).
class SnapshotQueryBackend final : public QueryBackend {
public:
    status_t BindQuery(const BVolume& volume) override;
    status_t CheckPredicate(const BVolume& volume) override;
    status_t StartQuery(const BVolume& volume, const predicate::Node& tree,
                        predicate::Matching matching,
                        std::unique_ptr<QueryCursor>* cursor) override;
};
