// The source of volumes, index catalogues and query answers. The Linux backend is the one
// backend that answers queries; the tests of the program's logic install switches around it
// (tests/platform/storage/support), to fail where a real volume will not fail on demand. The
// choice is made here, once, and every storage call that depends on it (the roster, BVolume,
// BQuery, the fs_*_index calls) asks ActiveVolumeBackend().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/files/EntryRef.h"
#include "platform/storage/store/FsIndex.h"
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

class VolumeBackend {
public:
    virtual ~VolumeBackend() = default;

    // The volumes as they are now, in roster order.
    virtual std::vector<BVolume> Volumes() = 0;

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

    virtual status_t StatIndex(dev_t device, const char* name, index_info* info) = 0;
    virtual status_t CreateIndex(dev_t device, const char* name, type_code type) = 0;
    virtual status_t RemoveIndex(dev_t device, const char* name) = 0;
    virtual status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) = 0;
};

// The backend in use: the one installed last, else the Linux backend.
std::shared_ptr<VolumeBackend> ActiveVolumeBackend();
// Installs a backend (null: back to the Linux one). Returns the one it replaces.
std::shared_ptr<VolumeBackend> InstallVolumeBackend(std::shared_ptr<VolumeBackend> backend);

// The shape of a volume, for the backends that make one.
struct VolumeFacts {
    dev_t device = -1;
    std::string name;
    std::string root;
    bool knowsQuery = true;
    bool knowsAttr = false;
    bool knowsMime = false;
    bool readOnly = false;
    bool holdsHome = false;
    bool systemRoot = false;
};

class VolumeTable {
public:
    static BVolume Make(const VolumeFacts& facts);
    static VolumeFacts FactsOf(const BVolume& volume);
};
