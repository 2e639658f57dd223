// Which mounts are the user's volumes: the one rule that the roster, ostrell, mp3veskal and
// veskal-query share. It follows what a desktop's file manager shows its user: the root file
// system, the one that holds the home folder, disks and sticks under /media, /run/media/USER
// and /mnt, file systems mounted in the home folder (a user's FUSE mounts) and network file
// systems; never kernel and memory file systems of the system, read-only images (snaps),
// container overlays, /boot, /snap and the like, the desktop's own FUSE services (the document
// portal, gvfs), devices that udisks is told to hide, or a second mount of a folder that is
// already a volume. Lines "volumes = FOLDER" and "volumes = -FOLDER" of mp3veskal.conf add a
// mount or leave it out, whatever the rule says.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace mounts {

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string source;
    bool readOnly = false;
    // "major:minor" of the device, and the folder of the file system the mount shows ("/"
    // for the whole of it; another folder for a bind mount or a btrfs subvolume).
    std::string device;
    std::string fsRoot = "/";
};

// What udev tells udisks about a block device (UDISKS_IGNORE, UDISKS_SYSTEM).
struct DeviceHints {
    bool ignore = false;
    bool system = false;
};

// What the rule needs to know of the user and the machine.
struct RuleContext {
    std::string home;                  // the home folder, as a normal absolute path
    std::string user;                  // the login name, for /run/media/USER and /media/USER
    std::vector<std::string> added;    // mount points of "volumes = FOLDER" lines
    std::vector<std::string> leftOut;  // mount points of "volumes = -FOLDER" lines
    std::string configPath;            // the file those lines come from, for the reasons
    std::function<DeviceHints(const std::string& device)> hints;  // none: no hints
};

// One mount of the table, whether it is a volume, and why, in a few words for `ostrell status`
// ("the root file system", "a read-only image (squashfs)").
struct MountVerdict {
    MountEntry entry;
    bool volume = false;
    std::string reason;
    // It holds the home folder.
    bool holdsHome = false;
    // The root file system of a machine whose home folder is on a volume of its own: searched,
    // but not asked to be indexed (it holds the system, and seldom music).
    bool systemRoot = false;
};

// Every entry of the table, in its order, judged.
std::vector<MountVerdict> JudgeMounts(const std::vector<MountEntry>& entries,
                                      const RuleContext& context);

// The context of this process: $HOME, the user's name, the volumes lines of mp3veskal.conf
// and udev's hints from /run/udev/data.
RuleContext CurrentRuleContext();

// The hints udev keeps for the block device "major:minor" in that folder (/run/udev/data).
DeviceHints ReadDeviceHints(const std::string& udevData, const std::string& device);

// Whether the path is the folder or lies below it, by whole components.
bool IsAtOrBelow(std::string_view path, std::string_view folder);

}  // namespace mounts
