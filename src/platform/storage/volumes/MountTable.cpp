/*
 * Works out which volumes the system has, from the folders listed in VESKAL_VOLUMES or from the
 * kernel's mount table, and gives each an id, a name and its abilities. Results are kept in one
 * process-wide cache behind a mutex: an entry point takes the lock, lets Refresh find out whether
 * the mounts changed, and then reuses or reloads a list. The variable takes precedence in
 * CurrentVolumes, and so in the lookups by id and path built on it, while JudgedMounts and
 * MountVolumes go by the mount table alone.
 */
#include "platform/storage/volumes/MountTable.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/ConfigFile.h"
#include "platform/storage/files/PathUtil.h"

namespace mounts {

namespace {

// File systems known to take user extended attributes, and known not to.
const std::set<std::string, std::less<>> kXattrTypes = {
    "ext2", "ext3",     "ext4", "xfs",      "btrfs",  "f2fs",
    "jfs",  "reiserfs", "zfs",  "bcachefs", "nilfs2", "overlay",
};
const std::set<std::string, std::less<>> kNoXattrTypes = {
    "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "iso9660", "udf", "hfsplus", "ramfs",
};

// The mount table writes a space or other awkward character in a path as a backslash and three
// octal digits: "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A backslash without three such digits
// after it is copied as it stands.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto octal = [&](size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(char(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                               (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The label names of /dev/disk/by-label are escaped as \xNN.
std::string UnescapeHex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            char hex[3] = {text[i + 2], text[i + 3], 0};
            char* end = nullptr;
            const long value = std::strtol(hex, &end, 16);
            // Both characters must have been used up: "\x20" gives 32, a space, while "\x2g" stops
            // after one digit and is copied unchanged.
            if (end == hex + 2) {
                out.push_back(char(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    // Without a result the answer is an empty string, which LabelOf treats as no device.
    if (realpath(path.c_str(), buffer) == nullptr) {
        return {};
    }
    return buffer;
}

// The label of the block device a mount comes from, if it has one.
std::string LabelOf(const std::string& source) {
    // A source such as "tmpfs" names no device file, so there is no label to look for.
    if (source.empty() || source[0] != '/') {
        return {};
    }
    const std::string device = RealPath(source);
    if (device.empty()) {
        return {};
    }
    DIR* dir = opendir("/dev/disk/by-label");
    if (dir == nullptr) {
        return {};
    }
    std::string label;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // The entries are links to devices. Both sides are resolved, so a mount source that is
        // itself a link still matches. A dangling entry resolves to an empty string and cannot
        // match, because device is not empty here.
        if (RealPath(std::string("/dev/disk/by-label/") + entry->d_name) == device) {
            label = UnescapeHex(entry->d_name);
            break;
        }
    }
    closedir(dir);
    return label;
}

std::string LastComponent(const std::string& root) {
    // The root needs its own case: cutting after its only slash would leave an empty name.
    // "/media/stick" gives "stick".
    if (root == "/") {
        return "/";
    }
    const size_t slash = root.rfind('/');
    return slash == std::string::npos ? root : root.substr(slash + 1);
}

bool ProbeXattrs(const std::string& directory) {
    // A size of 0 asks only for the value's length. The attribute need not exist: ENODATA means
    // that the file system takes user attributes and merely lacks this one. Any other error, a
    // missing directory included, counts as no.
    if (getxattr(directory.c_str(), "user.veskal-probe", nullptr, 0) >= 0) {
        return true;
    }
    return errno == ENODATA;
}

bool MountIsReadOnly(const std::string& directory) {
    struct statvfs info {};
    // If the file system cannot be asked, it counts as writable.
    return statvfs(directory.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The folders of the list that are there; *complete when every one of them was.
std::vector<VolumeFacts> ListedVolumes(const std::string& list, bool* complete = nullptr) {
    std::vector<VolumeFacts> volumes;
    if (complete != nullptr) {
        *complete = true;
    }
    size_t start = 0;
    // The end of the list closes the last item as a colon would: "/a:/b" gives the items at 0 and
    // 3, then start is 6, past the length of 5, and the loop ends. Empty items, as in "/a::/b",
    // are skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string_view item(list.data() + start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        VolumeFacts facts;
        facts.root = paths::Normalize(item);
        // A folder that is not there (a stick's, unplugged) is no volume until it is.
        struct stat info {};
        if (stat(facts.root.c_str(), &info) != 0) {
            if (complete != nullptr) {
                *complete = false;
            }
            continue;
        }
        // Ids are made from the root, so the same folder listed twice would give two volumes with
        // one id. The first one keeps its place.
        bool duplicate = false;
        for (const VolumeFacts& other : volumes) {
            duplicate = duplicate || other.root == facts.root;
        }
        if (duplicate) {
            continue;
        }
        facts.device = IdForRoot(facts.root);
        facts.name = LastComponent(facts.root);
        facts.knowsQuery = true;
        facts.knowsAttr = facts.knowsMime = ProbeXattrs(facts.root);
        facts.readOnly = MountIsReadOnly(facts.root);
        volumes.push_back(std::move(facts));
    }
    return volumes;
}

std::string ReadAll(int fd) {
    std::string text;
    // The descriptor stays open between calls and stands at the end after a reading, so each
    // reading must start over. An error other than EINTR ends it with the text read so far.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        return text;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(buffer, size_t(count));
    }
    return text;
}

std::vector<VolumeFacts> MountedVolumes(const std::vector<MountVerdict>& verdicts) {
    std::vector<VolumeFacts> volumes;
    for (const MountVerdict& verdict : verdicts) {
        if (!verdict.volume) {
            continue;
        }
        const MountEntry& entry = verdict.entry;
        VolumeFacts facts;
        facts.root = entry.mountPoint;
        facts.device = IdForRoot(facts.root);
        const std::string label = LabelOf(entry.source);
        // A volume without a label is named after its mount point's last folder.
        facts.name = label.empty() ? LastComponent(facts.root) : label;
        facts.knowsQuery = true;
        // The tables and prefixes decide first, and only a type that none of them covers is
        // probed. Comparing rfind(..., 0) with 0 tests for a prefix, so "fuse.sshfs" and "nfs4"
        // are covered too.
        if (kXattrTypes.count(entry.fsType) != 0) {
            facts.knowsAttr = true;
        } else if (kNoXattrTypes.count(entry.fsType) != 0 || entry.fsType.rfind("fuse", 0) == 0 ||
                   entry.fsType.rfind("nfs", 0) == 0 || entry.fsType == "cifs" ||
                   entry.fsType == "smb3") {
            // Network and FUSE mounts are not probed: a stale one would hang the roster.
            facts.knowsAttr = false;
        } else {
            facts.knowsAttr = ProbeXattrs(facts.root);
        }
        facts.knowsMime = facts.knowsAttr;
        facts.readOnly = entry.readOnly;
        facts.holdsHome = verdict.holdsHome;
        facts.systemRoot = verdict.systemRoot;
        volumes.push_back(std::move(facts));
    }
    return volumes;
}

// What the rule's context is made of that can change while the program runs: the home
// folder and the configuration file.
std::string ContextStamp() {
    std::string stamp = basedir::Home();
    const std::string conf = config::ConfigFile::DefaultPath();
    struct stat info {};
    // A replaced file shows in the inode, one edited in place in the size or time. Without the
    // file the stamp is the home folder alone, so creating or deleting the file changes it as
    // well.
    if (!conf.empty() && stat(conf.c_str(), &info) == 0) {
        stamp += '\n' + std::to_string(info.st_ino) + ':' + std::to_string(info.st_size) + ':' +
                 std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
    }
    return stamp;
}

// The lock guards all the other fields. Two lists are kept apart, each with its own flag: loaded
// vouches for verdicts and mounted under contextStamp, listedLoaded for listed under listedText.
// The descriptor stays open because changes are reported on the open file.
struct Cache {
    std::mutex lock;
    int fd = -1;
    bool loaded = false;
    std::string contextStamp;
    std::vector<MountVerdict> verdicts;
    std::vector<VolumeFacts> mounted;
    // The volumes of VESKAL_VOLUMES as last probed, for that text of the variable.
    bool listedLoaded = false;
    std::string listedText;
    std::vector<VolumeFacts> listed;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

}  // namespace

// Gives one entry for each usable line, in the order of the text; lines with too few fields are
// skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        std::vector<std::string_view> fields;
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ') {
                ++pos;
            }
            const size_t end = std::min(line.find(' ', pos), line.size());
            if (end > pos) {
                fields.push_back(line.substr(pos, end - pos));
            }
            pos = end;
        }
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        size_t dash = 6;
        // The number of optional fields varies, so the lone dash has to be searched for. In "25 1
        // 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it is field 7, which puts the type at 8, the
        // source at 9 and the super options at 10.
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        // A line without the dash is caught here too, since dash then equals the number of fields.
        // The super options may be missing; the type and source may not.
        if (fields.size() < 6 || dash + 2 >= fields.size()) {
            continue;
        }
        MountEntry entry;
        entry.device = std::string(fields[2]);
        entry.fsRoot = Unescape(fields[3]);
        entry.mountPoint = Unescape(fields[4]);
        entry.fsType = Unescape(fields[dash + 1]);
        entry.source = Unescape(fields[dash + 2]);
        auto hasRo = [](std::string_view options) {
            size_t start = 0;
            while (start <= options.size()) {
                size_t end = options.find(',', start);
                if (end == std::string_view::npos) {
                    end = options.size();
                }
                // Whole options are compared, so "errors=remount-ro" does not count as read-only.
                if (options.substr(start, end - start) == "ro") {
                    return true;
                }
                start = end + 1;
            }
            return false;
        };
        // Either place makes the mount read-only: the first options belong to this mount, the last
        // to the file system itself, which may be writable while one mount of it is not.
        entry.readOnly = hasRo(fields[5]) || (dash + 3 < fields.size() && hasRo(fields[dash + 3]));
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// Opens the mount table once and notes what changed since the last call; false when it
// cannot be read.
bool Refresh(Cache& cache) {
    // A failed open is tried again on the next call. With a new descriptor both lists count as
    // stale, because no earlier change was being watched for.
    if (cache.fd < 0) {
        cache.fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        cache.loaded = false;
        cache.listedLoaded = false;
    }
    if (cache.fd < 0) {
        return false;
    }
    // The kernel flags the open mountinfo file whenever the mount table changes (and clears
    // the flag as it reports it): a mount, an unmount or a remount read-only makes both lists
    // stale. The listed volumes change with nothing else but the variable, so they are probed
    // once for each text of it, not on every call.
    pollfd watch{cache.fd, POLLPRI, 0};
    // A timeout of 0 makes this a check that does not wait; a failing poll counts as no change.
    const bool changed = poll(&watch, 1, 0) > 0 && (watch.revents & (POLLERR | POLLPRI)) != 0;
    if (changed) {
        // Both flags go at once because a change is reported a single time: a list still marked as
        // loaded would not hear of it later.
        cache.loaded = false;
        cache.listedLoaded = false;
    }
    return true;
}

// Needs the lock held and a successful Refresh before it, as it reads from cache.fd and relies on
// loaded being up to date.
void LoadMounts(Cache& cache) {
    // Taken before the mounts are judged, so a configuration file changed in the meantime gives
    // another stamp on the next call and a new judgement.
    std::string stamp = ContextStamp();
    if (cache.loaded && stamp == cache.contextStamp) {
        return;
    }
    cache.verdicts = JudgeMounts(ParseMountInfo(ReadAll(cache.fd)), CurrentRuleContext());
    cache.mounted = MountedVolumes(cache.verdicts);
    cache.contextStamp = std::move(stamp);
    cache.loaded = true;
}

}  // namespace

// Returns a copy, so the caller needs no lock to use it. A variable that is set but empty still
// counts as set and gives no volumes.
std::vector<VolumeFacts> CurrentVolumes() {
    const char* list = std::getenv("VESKAL_VOLUMES");
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!Refresh(cache)) {
        // Without the mount table no change could be noticed, so the listed folders are probed on
        // each call and nothing is kept.
        return list != nullptr ? ListedVolumes(list) : std::vector<VolumeFacts>();
    }
    if (list != nullptr) {
        if (!cache.listedLoaded || cache.listedText != list) {
            // A folder made later is probed then: the list is kept only when it was whole.
            bool complete = false;
            cache.listed = ListedVolumes(list, &complete);
            cache.listedText = list;
            cache.listedLoaded = complete;
        }
        return cache.listed;
    }
    LoadMounts(cache);
    return cache.mounted;
}

// Gives the verdicts themselves, including any on mounts that MountedVolumes passes over, whatever
// VESKAL_VOLUMES says.
std::vector<MountVerdict> JudgedMounts() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!Refresh(cache)) {
        return {};
    }
    LoadMounts(cache);
    return cache.verdicts;
}

std::vector<VolumeFacts> MountVolumes() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!Refresh(cache)) {
        return {};
    }
    LoadMounts(cache);
    return cache.mounted;
}

bool RootOfVolume(dev_t device, std::string* root) {
    // The list is this call's own copy, so its strings can be moved out without harming the cache.
    // Without a match root is left alone.
    for (VolumeFacts& volume : CurrentVolumes()) {
        if (volume.device == device) {
            *root = std::move(volume.root);
            return true;
        }
    }
    return false;
}

bool VolumeOfPath(std::string_view path, VolumeFacts* facts) {
    const std::string normal = paths::Normalize(path);
    bool found = false;
    size_t best = 0;
    for (VolumeFacts& volume : CurrentVolumes()) {
        // The longest root containing the path wins, whatever the order: for "/home/a", a volume
        // at "/home" (5 characters) replaces one at "/" (1 character).
        if (IsAtOrBelow(normal, volume.root) && (!found || volume.root.size() > best)) {
            // The length is read before the move, after which volume.root can no longer be relied
            // on.
            best = volume.root.size();
            *facts = std::move(volume);
            found = true;
        }
    }
    return found;
}

uint64_t RootKey(std::string_view root) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : root) {
        // The cast gives bytes above 127 the same hash whether or not char is signed. The
        // multiplication wraps at 64 bits, as unsigned arithmetic may.
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

dev_t IdForRoot(std::string_view root) {
    const uint64_t key = RootKey(root);
    // Folds the 64 bits into 31 by combining bits 0 to 30, 31 to 61 and 62 to 63, so the id stays
    // positive even as a signed 32-bit number. A result of 0 becomes 1, so 0 is never the id of a
    // volume.
    const uint32_t folded = uint32_t((key ^ (key >> 31) ^ (key >> 62)) & 0x7fffffffu);
    return dev_t(folded == 0 ? 1 : folded);
}

// Types in the two tables are answered without touching the directory; any other type is decided
// by the probe.
bool TakesUserXattrs(const std::string& directory, const std::string& fsType) {
    if (kXattrTypes.count(fsType) != 0) {
        return true;
    }
    if (kNoXattrTypes.count(fsType) != 0) {
        return false;
    }
    return ProbeXattrs(directory);
}

}  // namespace mounts
