// The source of the volumes. The Linux backend lists the system's (MountTable.h); the tests of
// the program's logic install switches around it (tests/platform/storage/support), to fail
// where a real volume will not fail on demand. Every storage call that lists volumes (the
// roster, BVolume, VolumeOfPath) asks ActiveVolumeBackend(). The index calls and the queries
// have backends of their own, in their layers (store/IndexBackend.h, query/QueryBackend.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/volumes/Volume.h"

class VolumeBackend {
public:
    virtual ~VolumeBackend() = default;

    // The volumes as they are now, in roster order.
    virtual std::vector<BVolume> Volumes() = 0;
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
