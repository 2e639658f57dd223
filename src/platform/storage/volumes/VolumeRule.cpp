/*
 * Judges each mount as a volume of the user's or not, with the reason in words. JudgeMounts finds
 * the mount that holds the home folder, sets aside mounts that a later one covers, and passes the
 * others to JudgeOne, which settles configured folders and kinds of file system and leaves the
 * rest to JudgePlace. Both stop at the first test that matches, so the order of the tests is part
 * of the rule. CurrentRuleContext gathers what they need from the environment, the configuration
 * file and udev.
 */
#include "platform/storage/volumes/VolumeRule.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/ConfigFile.h"

namespace mounts {

namespace {

// Kernel and virtual file systems: nothing a user keeps music on.
const std::set<std::string, std::less<>> kKernelTypes = {
    "proc",       "sysfs",      "cgroup",    "cgroup2",     "devpts",   "tracefs",
    "debugfs",    "securityfs", "pstore",    "bpf",         "configfs", "fusectl",
    "mqueue",     "hugetlbfs",  "autofs",    "binfmt_misc", "efivarfs", "devtmpfs",
    "rpc_pipefs", "nsfs",       "selinuxfs", "nfsd",        "cpuset",   "devfs",
};

// File systems that live in memory: the system's scratch space unless the user mounted one
// in a place of their own.
const std::set<std::string, std::less<>> kMemoryTypes = {"tmpfs", "ramfs"};

// Read-only images: a snap's squashfs, a live system's image.
const std::set<std::string, std::less<>> kImageTypes = {"squashfs", "erofs", "cramfs"};

// The desktop's own FUSE services, and those of containers and snaps.
const std::set<std::string, std::less<>> kServiceFuseTypes = {
    "fuse.portal",   "fuse.gvfsd-fuse",          "fuse.gvfs-fuse-daemon", "fuse.lxcfs",
    "fuse.snapfuse", "fuse.xdg-document-portal", "fuse.flatpak-doc",
};

// File systems of other machines, shown wherever the user mounted them.
const std::set<std::string, std::less<>> kNetworkTypes = {
    "nfs",   "nfs4",        "cifs", "smb3", "smbfs",     "fuse.sshfs",     "sshfs", "fuse.rclone",
    "davfs", "fuse.davfs2", "afs",  "ceph", "glusterfs", "fuse.glusterfs", "9p",
};

// Folders that hold the system's own mounts.
// clang-format off
constexpr std::string_view kSystemFolders[] = {
    "/boot", "/efi", "/snap", "/var/lib/snapd", "/var/snap", "/var/lib/docker",
    "/var/lib/containers", "/var/lib/flatpak", "/var/lib/lxd", "/proc", "/sys", "/dev", "/tmp",
    "/var/tmp", "/usr", "/etc", "/var/log", "/var/cache", "/var/lib/nfs", "/run",
};
// clang-format on

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& value : list) {
        if (value == item) {
            return true;
        }
    }
    return false;
}

// Whether a component of the path below the folder starts with a dot.
bool HiddenBelow(std::string_view path, std::string_view folder) {
    // The folder is cut off first, so a dot in the home folder's own path does not count: with a
    // home of /srv/.homes/ann, a mount on /srv/.homes/ann/disk is not hidden. For "/" nothing is
    // cut, as the leading slash is needed to recognise a first component such as /.x. The path
    // must lie at or below the folder.
    const std::string_view rest = path.substr(folder == "/" ? 0 : folder.size());
    for (size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '/' && at + 1 < rest.size() && rest[at + 1] == '.') {
            return true;
        }
    }
    return false;
}

// The index of the mount that holds the home folder (the last with the longest mount point
// above it), or -1.
int HomeMount(const std::vector<MountEntry>& entries, const std::string& home) {
    int best = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& point = entries[i].mountPoint;
        // With / and /home mounted, a home of /home/ann matches both, and the longer /home wins.
        // On equal length the later entry wins, the one that JudgeMounts does not mark as covered.
        if (!home.empty() && IsAtOrBelow(home, point) &&
            (best < 0 || point.size() >= entries[size_t(best)].mountPoint.size())) {
            best = int(i);
        }
    }
    return best;
}

// The folder of the rule that puts the mount in a user's place, or why it is none: the
// verdict of everything but the kind of file system, which JudgeOne tells first.
MountVerdict JudgePlace(const MountEntry& entry, const RuleContext& context, bool holdsHome) {
    const std::string& point = entry.mountPoint;
    const bool memory = kMemoryTypes.count(entry.fsType) != 0;
    const std::string userMedia = "/run/media/" + context.user;
    if (point == "/") {
        return {entry, true, "the root file system"};
    }
    if (holdsHome) {
        return {entry, true, "holds your home folder"};
    }
    // Has to come before the wider tests: /run/media/ann/stick also lies below /run/media, and
    // below the /run of kSystemFolders, and either would refuse it.
    if (!context.user.empty() && IsAtOrBelow(point, userMedia)) {
        return {entry, true, "a disk or stick under " + userMedia};
    }
    if (IsAtOrBelow(point, "/run/media")) {
        return {entry, false, "another user's disk or stick"};
    }
    // The home folder is the user's wherever it lies, in /tmp as well.
    if (!context.home.empty() && context.home != "/" && IsAtOrBelow(point, context.home)) {
        if (HiddenBelow(point, context.home)) {
            return {entry, false, "in a hidden folder of your home"};
        }
        return {entry, true, "mounted in your home folder"};
    }
    for (const std::string_view folder : kSystemFolders) {
        if (IsAtOrBelow(point, folder)) {
            return {entry, false, "a mount of the system's, below " + std::string(folder)};
        }
    }
    if (IsAtOrBelow(point, "/media") && point != "/media") {
        return {entry, true, "a disk or stick under /media"};
    }
    // A memory file system under /mnt skips this block and is refused further down, while one
    // under /media or in the home folder has been accepted by now. Without a device number or a
    // hints function the disk counts as the user's.
    if (IsAtOrBelow(point, "/mnt") && point != "/mnt" && !memory) {
        if (entry.device.empty() || !context.hints || !context.hints(entry.device).system) {
            return {entry, true, "a disk mounted under /mnt"};
        }
        return {entry, false, "a system disk (udisks: UDISKS_SYSTEM) under /mnt"};
    }
    if (kNetworkTypes.count(entry.fsType) != 0) {
        return {entry, true, "a network file system (" + entry.fsType + ")"};
    }
    if (memory) {
        return {entry, false, "a memory file system of the system's (" + entry.fsType + ")"};
    }
    return {entry, false,
            "outside the folders where disks are shown (/media, /run/media/USER, /mnt, your "
            "home)"};
}

MountVerdict JudgeOne(const MountEntry& entry, const RuleContext& context, bool holdsHome) {
    const std::string conf = context.configPath.empty() ? "mp3veskal.conf" : context.configPath;
    // The configured lists are tested before the kinds of file system, so they override them.
    // Leaving out goes first, so a folder on both lists is left out. Only the exact mount point
    // matches, not folders below it.
    if (Contains(context.leftOut, entry.mountPoint)) {
        return {entry, false, "left out by \"volumes = -" + entry.mountPoint + "\" in " + conf};
    }
    if (Contains(context.added, entry.mountPoint)) {
        return {entry, true, "added by \"volumes = " + entry.mountPoint + "\" in " + conf};
    }
    if (kKernelTypes.count(entry.fsType) != 0) {
        return {entry, false, "a kernel file system (" + entry.fsType + ")"};
    }
    if (kServiceFuseTypes.count(entry.fsType) != 0) {
        return {entry, false, "a desktop or container service (" + entry.fsType + ")"};
    }
    if (kImageTypes.count(entry.fsType) != 0) {
        return {entry, false, "a read-only image (" + entry.fsType + ")"};
    }
    if (entry.fsType == "overlay" && entry.mountPoint != "/") {
        return {entry, false, "a container's overlay"};
    }
    if (!entry.device.empty() && context.hints && context.hints(entry.device).ignore) {
        return {entry, false, "udisks hides its device (UDISKS_IGNORE)"};
    }
    return JudgePlace(entry, context, holdsHome);
}

std::string UserName() {
    if (const char* name = std::getenv("USER"); name != nullptr && name[0] != '\0') {
        return name;
    }
    // getpwuid gives null when the user id has no entry. The name is then empty, and JudgePlace
    // skips its test for the user's own folder under /run/media.
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

}  // namespace

bool IsAtOrBelow(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.size() < folder.size() ||
        path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    // A shared prefix is not enough: /media2 starts with /media, but the next character is 2 and
    // not a slash. Equal sizes are tested first, which keeps the index inside the path. "/" needs
    // its own case because it already ends in the slash.
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

std::vector<MountVerdict> JudgeMounts(const std::vector<MountEntry>& entries,
                                      const RuleContext& context) {
    const int home = HomeMount(entries, context.home);
    std::vector<MountVerdict> verdicts;
    for (size_t i = 0; i < entries.size(); ++i) {
        const MountEntry& entry = entries[i];
        bool covered = false;
        // Of several mounts on one folder the last hides the others, so a later entry with the
        // same mount point rules this one out. This relies on the entries being in mount order.
        for (size_t later = i + 1; later < entries.size(); ++later) {
            covered = covered || entries[later].mountPoint == entry.mountPoint;
        }
        if (covered) {
            verdicts.push_back({entry, false, "covered by a later mount on the same folder"});
            continue;
        }
        MountVerdict verdict = JudgeOne(entry, context, int(i) == home);
        // A second mount of a folder that a volume shows already (a bind mount, the same
        // disk mounted twice) would list its files twice.
        if (verdict.volume && !Contains(context.added, entry.mountPoint)) {
            // The same device is not enough, as the folder shown must also lie at or below the
            // earlier one: btrfs subvolumes /@ and /@home both stay volumes, while /music after /
            // of the same device is dropped. Mounts without a device number are not compared.
            for (const MountVerdict& earlier : verdicts) {
                if (earlier.volume && !entry.device.empty() &&
                    earlier.entry.device == entry.device &&
                    IsAtOrBelow(entry.fsRoot, earlier.entry.fsRoot)) {
                    verdict = {
                        entry, false,
                        "shows a folder of " + earlier.entry.mountPoint + " again (a bind mount)"};
                    break;
                }
            }
        }
        verdict.holdsHome = int(i) == home;
        verdicts.push_back(std::move(verdict));
    }
    bool homeElsewhere = false;
    for (const MountVerdict& verdict : verdicts) {
        // The home mount counts only if it was accepted as a volume; when it is left out, the root
        // file system is not marked. This needs the finished verdicts, hence the second pass.
        homeElsewhere = homeElsewhere ||
                        (verdict.volume && verdict.holdsHome && verdict.entry.mountPoint != "/");
    }
    for (MountVerdict& verdict : verdicts) {
        verdict.systemRoot = homeElsewhere && verdict.entry.mountPoint == "/";
    }
    return verdicts;
}

DeviceHints ReadDeviceHints(const std::string& udevData, const std::string& device) {
    DeviceHints hints;
    // Device 8:1 is looked up as the file b8:1. If it cannot be opened, the loop reads nothing and
    // both hints stay false.
    std::ifstream file(udevData + "/b" + device);
    std::string line;
    while (std::getline(file, line)) {
        if (line == "E:UDISKS_IGNORE=1") {
            hints.ignore = true;
        } else if (line == "E:UDISKS_SYSTEM=1") {
            hints.system = true;
        }
    }
    return hints;
}

RuleContext CurrentRuleContext() {
    RuleContext context;
    context.home = basedir::Home();
    context.user = UserName();
    config::ConfigFile conf;
    conf.Read();
    context.configPath = conf.Path();
    for (const std::string& value : conf.Values("volumes")) {
        // For example, "- ~/disk/" with a home of /home/ann loses its dash and space, becomes
        // /home/ann/disk/, then /home/ann/disk, and goes to leftOut. A "~" is expanded only when
        // alone or before a slash, so ~bob stays as written.
        const bool out = !value.empty() && value[0] == '-';
        std::string path = out ? value.substr(1) : value;
        while (!path.empty() && path[0] == ' ') {
            path.erase(0, 1);
        }
        if (path.empty()) {
            continue;
        }
        if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
            path = context.home + path.substr(1);
        }
        // JudgeOne compares whole strings, so a trailing slash would keep the line from matching
        // its mount point. A lone "/" is kept.
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        (out ? context.leftOut : context.added).push_back(path);
    }
    context.hints = [](const std::string& device) {
        return ReadDeviceHints("/run/udev/data", device);
    };
    return context;
}

}  // namespace mounts
