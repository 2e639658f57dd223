// The real volume backend with switches, for the tests of the program's logic: while a
// SwitchedVolumes lives it is the volume backend of the whole process, and every answer comes
// from the real one (the volumes of VESKAL_VOLUMES, their index stores in the data home, the
// one query engine) unless a switch says otherwise. The switches make happen what a real
// volume will not do on demand: a roster that lists nothing, a volume reported with other
// facts (one that knows no queries, say), and a step of a query or an index call failing with
// a given status. With no switch set it answers exactly as the real backend does.
//
// Volumes are named by their root, as VESKAL_VOLUMES lists them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/support/SupportDefs.h"

class IndexBackend;
class QueryBackend;
class VolumeBackend;

class SwitchedVolumes {
public:
    // What the roster reports of a volume in place of what the system says.
    struct Facts {
        bool knowsQuery = true;
        bool knowsAttr = true;
        bool knowsMime = true;
        bool readOnly = false;
    };

    // Installs the backend; the destructor puts back the one it replaced.
    SwitchedVolumes();
    ~SwitchedVolumes();
    SwitchedVolumes(const SwitchedVolumes&) = delete;
    SwitchedVolumes& operator=(const SwitchedVolumes&) = delete;

    // The roster lists no volume at all (false: the real ones again).
    void FailRoster(bool fail);
    // The volume is reported with these facts (nullopt: the real ones again).
    void SetFacts(const std::string& root, std::optional<Facts> facts);
    // Makes SetVolume, SetPredicate, Fetch or GetNextRef (its first call: the query then
    // ends) of every query of the volume, or fs_stat_index and fs_list_indexes on it, answer
    // that status; B_OK switches it off again.
    void FailSetVolume(const std::string& root, status_t status);
    void FailSetPredicate(const std::string& root, status_t status);
    void FailFetch(const std::string& root, status_t status);
    void FailGetNextRef(const std::string& root, status_t status);
    void FailIndexCalls(const std::string& root, status_t status);

    // How often a query of the volume was started successfully.
    int FetchCount(const std::string& root) const;

    class Backend;

private:
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<VolumeBackend> previous_;
    std::shared_ptr<IndexBackend> previousIndexes_;
    std::shared_ptr<QueryBackend> previousQueries_;
};
