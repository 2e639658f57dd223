// BVolume: one volume, a mounted file system that holds user files (or a directory listed
// in VESKAL_VOLUMES).
#pragma once

#include <string>

#include "platform/support/Errors.h"

class BVolume {
public:
    BVolume() = default;
    // The volume with that id, as the roster lists it now.
    explicit BVolume(dev_t device);

    status_t SetTo(dev_t device);
    void Unset();
    status_t InitCheck() const { return status_; }

    // A stable id of the volume, the same in every process for the same mount point.
    dev_t Device() const { return device_; }
    // The file system's label where one exists, else the mount point's last component
    // ("/" for the root). `name` must hold B_FILE_NAME_LENGTH bytes.
    status_t GetName(char* name) const;
    std::string Name() const { return name_; }
    // The directory the volume starts at.
    const std::string& RootPath() const { return root_; }

    bool KnowsQuery() const { return knowsQuery_; }
    bool KnowsAttr() const { return knowsAttr_; }
    bool KnowsMime() const { return knowsMime_; }
    bool IsReadOnly() const { return readOnly_; }
    // It holds the user's home folder.
    bool HoldsHome() const { return holdsHome_; }
    // The root file system, while the home folder is on a volume of its own: searched like
    // every volume, but neither named as not indexed nor examined by the first-run check.
    bool IsSystemRoot() const { return systemRoot_; }

    bool operator==(const BVolume& other) const { return device_ == other.device_; }

private:
    friend class BVolumeRoster;
    friend class VolumeTable;
    status_t status_ = B_NO_INIT;
    dev_t device_ = -1;
    std::string name_;
    std::string root_;
    bool knowsQuery_ = false;
    bool knowsAttr_ = false;
    bool knowsMime_ = false;
    bool readOnly_ = false;
    bool holdsHome_ = false;
    bool systemRoot_ = false;
};

inline constexpr size_t B_FILE_NAME_LENGTH = 256;
