/*
 * Puts switches between the storage layers and their real Linux backends, so that a test can make
 * one volume fail or look different. The constructor installs a single Backend for volumes,
 * indexes and queries, and the destructor puts the earlier ones back. A setter turns a root path
 * into a device number and writes one switch under the backend's lock. A switched call reads a
 * copy of the volume's switches and returns the status set there, or goes on to the real backend
 * when it is B_OK.
 */
#include "platform/storage/support/SwitchedVolumes.h"

#include <map>
#include <mutex>

#include "platform/storage/files/PathUtil.h"
#include "platform/storage/query/QueryBackend.h"
#include "platform/storage/store/IndexBackend.h"
#include "platform/storage/volumes/LinuxVolumeBackend.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/support/Errors.h"

namespace {

// The defaults change nothing: B_OK lets a call through, and empty facts leave the volume as it
// is. fetches is no switch but a count of the queries started.
struct Switches {
    std::optional<SwitchedVolumes::Facts> facts;
    status_t setVolume = B_OK;
    status_t setPredicate = B_OK;
    status_t fetch = B_OK;
    status_t nextRef = B_OK;
    status_t indexCalls = B_OK;
    int fetches = 0;
};

// Fails once and then reports the end, so that a caller who reads on after an error still comes to
// a stop. With B_ERROR set, Next gives B_ERROR and from then on B_ENTRY_NOT_FOUND, and the real
// cursor is never moved.
class FailingCursor final : public QueryCursor {
public:
    FailingCursor(std::unique_ptr<QueryCursor> real, status_t status)
        : real_(std::move(real)), status_(status) {}
    status_t Next(entry_ref* ref) override {
        if (!failed_ && status_ != B_OK) {
            failed_ = true;
            return status_;
        }
        return failed_ ? B_ENTRY_NOT_FOUND : real_->Next(ref);
    }
    status_t IndexedValue(std::string_view attribute, predicate::Value* value) const override {
        // After the failure the cursor stands on no entry, so there is no value to give.
        return failed_ ? B_NO_INIT : real_->IndexedValue(attribute, value);
    }
    status_t IndexType(std::string_view attribute, type_code* type) const override {
        return real_->IndexType(attribute, type);
    }

private:
    std::unique_ptr<QueryCursor> real_;
    status_t status_;
    bool failed_ = false;
};

}  // namespace

// One object answers for the three layers' backends (volumes, indexes, queries), so that a
// switch of a volume holds for all of them.
class SwitchedVolumes::Backend final : public VolumeBackend,
                                       public IndexBackend,
                                       public QueryBackend {
public:
    // Guards failRoster and switches. The setters hold it while they call Of, which therefore must
    // not lock again: a std::mutex cannot be taken twice by one thread.
    mutable std::mutex lock;
    bool failRoster = false;
    std::map<dev_t, Switches> switches;

    // The switches of a volume (set up on first use). Called with the lock held.
    Switches& Of(dev_t device) { return switches[device]; }
    // Returns a copy so that the lock is free again before a real backend is called. It searches
    // with find, so asking about an unknown volume adds no entry.
    Switches Copy(dev_t device) {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = switches.find(device);
        return found == switches.end() ? Switches() : found->second;
    }

    std::vector<BVolume> Volumes() override {
        std::vector<BVolume> volumes = real_.Volumes();
        std::lock_guard<std::mutex> guard(lock);
        // A failing roster shows as an empty list, since this call has no status to return.
        if (failRoster) {
            return {};
        }
        for (BVolume& volume : volumes) {
            const auto found = switches.find(volume.Device());
            if (found == switches.end() || !found->second.facts) {
                continue;
            }
            // Starts from the real facts and replaces four of them, so the device and the rest
            // stay true.
            VolumeFacts facts = VolumeTable::FactsOf(volume);
            facts.knowsQuery = found->second.facts->knowsQuery;
            facts.knowsAttr = found->second.facts->knowsAttr;
            facts.knowsMime = found->second.facts->knowsMime;
            facts.readOnly = found->second.facts->readOnly;
            volume = VolumeTable::Make(facts);
        }
        return volumes;
    }

    status_t BindQuery(const BVolume& volume) override {
        const status_t status = Copy(volume.Device()).setVolume;
        return status != B_OK ? status : realQueries_.BindQuery(volume);
    }

    status_t CheckPredicate(const BVolume& volume) override {
        const status_t status = Copy(volume.Device()).setPredicate;
        return status != B_OK ? status : realQueries_.CheckPredicate(volume);
    }

    status_t StartQuery(const BVolume& volume, const predicate::Node& tree,
                        predicate::Matching matching,
                        std::unique_ptr<QueryCursor>* cursor) override {
        // One copy serves the whole call, so a switch changed meanwhile cannot apply to half of
        // it.
        const Switches set = Copy(volume.Device());
        if (set.fetch != B_OK) {
            return set.fetch;
        }
        std::unique_ptr<QueryCursor> real;
        const status_t status = realQueries_.StartQuery(volume, tree, matching, &real);
        if (status != B_OK) {
            return status;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            // Counted in the map and not in the copy, which is about to be dropped. Queries that
            // failed to start have returned above and are not counted.
            ++Of(volume.Device()).fetches;
        }
        // The query has started well by now; the failure waits for the first Next.
        if (set.nextRef != B_OK) {
            real = std::make_unique<FailingCursor>(std::move(real), set.nextRef);
        }
        *cursor = std::move(real);
        return B_OK;
    }

    status_t StatIndex(dev_t device, const char* name, index_info* info) override {
        const status_t status = Copy(device).indexCalls;
        return status != B_OK ? status : realIndexes_.StatIndex(device, name, info);
    }
    // Creating and removing go straight to the real backend: indexCalls covers only the calls that
    // read the catalogue.
    status_t CreateIndex(dev_t device, const char* name, type_code type) override {
        return realIndexes_.CreateIndex(device, name, type);
    }
    status_t RemoveIndex(dev_t device, const char* name) override {
        return realIndexes_.RemoveIndex(device, name);
    }
    status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) override {
        const status_t status = Copy(device).indexCalls;
        return status != B_OK ? status : realIndexes_.ListIndexes(device, indexes);
    }

private:
    LinuxVolumeBackend real_;
    StoreIndexBackend realIndexes_;
    SnapshotQueryBackend realQueries_;
};

namespace {

// The path is normalized first, so that another spelling of the root leads to the same switches.
dev_t DeviceOf(const std::string& root) {
    return mounts::IdForRoot(paths::Normalize(root));
}

}  // namespace

// The three layers share one object, and what each had before is kept for the destructor.
SwitchedVolumes::SwitchedVolumes() : backend_(std::make_shared<Backend>()) {
    previous_ = InstallVolumeBackend(backend_);
    previousIndexes_ = InstallIndexBackend(backend_);
    previousQueries_ = InstallQueryBackend(backend_);
}

// Undone in the reverse order. Where several of these objects exist, the last one made must go
// first, or an earlier backend would be put back too soon.
SwitchedVolumes::~SwitchedVolumes() {
    InstallQueryBackend(previousQueries_);
    InstallIndexBackend(previousIndexes_);
    InstallVolumeBackend(previous_);
}

void SwitchedVolumes::FailRoster(bool fail) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->failRoster = fail;
}

// Passing no facts takes the override away and shows the volume's real ones again.
void SwitchedVolumes::SetFacts(const std::string& root, std::optional<Facts> facts) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).facts = facts;
}

void SwitchedVolumes::FailSetVolume(const std::string& root, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).setVolume = status;
}

void SwitchedVolumes::FailSetPredicate(const std::string& root, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).setPredicate = status;
}

void SwitchedVolumes::FailFetch(const std::string& root, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).fetch = status;
}

void SwitchedVolumes::FailGetNextRef(const std::string& root, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).nextRef = status;
}

void SwitchedVolumes::FailIndexCalls(const std::string& root, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    backend_->Of(DeviceOf(root)).indexCalls = status;
}

// Copy takes the lock itself. A volume without switches or queries so far gives 0.
int SwitchedVolumes::FetchCount(const std::string& root) const {
    return backend_->Copy(DeviceOf(root)).fetches;
}
