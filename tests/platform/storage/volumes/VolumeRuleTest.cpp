// The rule of the user's volumes over the mount tables of real kinds of machines: which
// mounts are volumes, and the reason `ostrell status` gives for each.
#include "platform/storage/volumes/VolumeRule.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/storage/volumes/MountTable.h"
#include "support/TempDir.h"

namespace {

// One simulated computer: the text of its mount table, the person whose volumes are wanted, and
// the mount points the rule must pick. The volumes are listed in the order of the table's lines,
// because the test compares whole vectors and a different order fails.
struct Machine {
    const char* name;
    // Goes into the rule's context as the home folder. It changes verdicts: /home/ana/remote
    // counts on the first machine because it is mounted inside this folder.
    const char* home;
    // Goes into the context beside the home. With "kai" here, /run/media/kai/STICK is expected as
    // a volume while /run/media/lea/PHOTOS, also a stick file system, is not.
    const char* user;
    // Raw text for ParseMountInfo, one mount per newline. Adjacent literals join without a
    // separator, so a long mount may span several source lines; only the \n ends an entry, and a
    // space needed at a break must stand inside the quotes.
    const char* mountinfo;
    // Each mount point that is a volume; every other mount of the table is not.
    std::vector<std::string> volumes;
};

// The order matters: EachMountSaysWhyItIsOrIsNotAVolume takes the first machine by index, so new
// ones belong after it. The tables hold near misses on purpose. Under /mnt, the ext4 disk
// /mnt/data counts but the tmpfs /mnt/scratch does not; the xfs disk on /data lies outside the
// accepted places; and in the container the bind mount /root/Music counts, being in the home,
// while /music from the same device does not.
const Machine kMachines[] = {
    {"GNOME desktop with snaps and flatpaks",
     "/home/ana",
     "ana",
     "25 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
     "26 25 0:24 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
     "27 25 0:25 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
     "28 25 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=7993160k\n"
     "29 28 0:26 / /dev/pts rw,nosuid,noexec,relatime shared:3 - devpts devpts rw,gid=5\n"
     "30 25 0:27 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,mode=755\n"
     "32 28 0:29 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw,inode64\n"
     "35 26 0:32 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
     "rw\n"
     "40 26 0:37 / /sys/firmware/efi/efivars rw,nosuid shared:10 - efivarfs efivarfs rw\n"
     "42 27 0:39 / /proc/sys/fs/binfmt_misc rw,relatime shared:13 - autofs systemd-1 rw,fd=29\n"
     "61 25 7:0 / /snap/bare/5 ro,nodev,relatime shared:31 - squashfs /dev/loop0 ro\n"
     "62 25 7:1 / /snap/core22/1380 ro,nodev,relatime shared:32 - squashfs /dev/loop1 ro\n"
     "63 25 7:2 / /snap/firefox/4336 ro,nodev,relatime shared:33 - squashfs /dev/loop2 ro\n"
     "66 25 259:1 / /boot/efi rw,relatime shared:36 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
     "67 25 259:3 / /home rw,relatime shared:37 - ext4 /dev/nvme0n1p3 rw\n"
     "70 25 0:40 / /tmp rw,nosuid,nodev shared:40 - tmpfs tmpfs rw,size=8g\n"
     "71 30 0:41 / /run/credentials/systemd-sysctl.service ro,nosuid,nodev,noexec "
     "shared:41 - ramfs ramfs rw,mode=700\n"
     "73 30 0:25 /snapd/ns /run/snapd/ns rw,nosuid,nodev,noexec shared:5 - tmpfs tmpfs rw\n"
     "75 25 7:2 /usr/share/hunspell /var/snap/firefox/common/host-hunspell ro,noexec "
     "shared:33 - squashfs /dev/loop2 ro\n"
     "812 30 0:55 / /run/user/1000 rw,nosuid,nodev,relatime shared:401 - tmpfs tmpfs "
     "rw,size=1600120k,mode=700,uid=1000,gid=1000\n"
     "850 812 0:57 / /run/user/1000/doc rw,nosuid,nodev,relatime shared:420 - fuse.portal "
     "portal rw,user_id=1000,group_id=1000\n"
     "851 812 0:56 / /run/user/1000/gvfs rw,nosuid,nodev,relatime shared:419 - "
     "fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000,group_id=1000\n"
     "900 25 8:17 / /media/ana/KINGSTON rw,nosuid,nodev,relatime shared:500 - vfat /dev/sdb1 "
     "rw,uid=1000,gid=1000,shortname=mixed,utf8=1,errors=remount-ro\n"
     "901 67 0:60 / /home/ana/remote rw,nosuid,nodev,relatime shared:501 - fuse.sshfs "
     "ana@nas:/music rw,user_id=1000,group_id=1000\n"
     "902 67 0:61 / /home/ana/.cache/doc rw,nosuid,nodev shared:502 - fuse.portal portal "
     "rw,user_id=1000\n"
     "903 25 259:3 /ana/Music /mnt/music rw,relatime shared:37 - ext4 /dev/nvme0n1p3 rw\n",
     {"/", "/home", "/media/ana/KINGSTON", "/home/ana/remote"}},
    {"KDE desktop on btrfs",
     "/home/kai",
     "kai",
     "22 1 0:21 /@ / rw,noatime shared:1 - btrfs /dev/sda2 rw,ssd,subvolid=256,subvol=/@\n"
     "23 22 0:21 /@home /home rw,noatime shared:2 - btrfs /dev/sda2 rw,subvol=/@home\n"
     "24 22 0:21 /@snapshots /.snapshots rw,noatime shared:3 - btrfs /dev/sda2 "
     "rw,subvol=/@snapshots\n"
     "25 22 0:21 /@/var/log /var/log rw,noatime shared:4 - btrfs /dev/sda2 rw,subvol=/@log\n"
     "26 22 8:1 / /boot/efi rw,relatime shared:5 - vfat /dev/sda1 rw,codepage=437\n"
     "27 22 0:25 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
     "28 22 0:26 / /run rw,nosuid,nodev shared:13 - tmpfs tmpfs rw,mode=755\n"
     "29 28 0:30 / /run/media/kai/STICK rw,nosuid,nodev,relatime shared:99 - exfat /dev/sdb1 "
     "rw,uid=1000,gid=1000\n"
     "30 28 0:31 / /run/media/lea/PHOTOS rw,nosuid,nodev shared:100 - vfat /dev/sdc1 rw\n"
     "31 22 8:33 / /mnt/data rw,relatime shared:101 - ext4 /dev/sdc1 rw\n"
     "32 22 8:49 / /mnt/recovery rw,relatime shared:102 - ext4 /dev/sdd1 rw\n"
     "33 22 0:32 / /mnt/scratch rw,relatime shared:103 - tmpfs tmpfs rw,size=64m\n"
     "34 22 0:33 / /data rw,relatime shared:104 - xfs /dev/sde1 rw\n",
     {"/", "/home", "/run/media/kai/STICK", "/mnt/data", "/mnt/recovery"}},
    {"server with NFS",
     "/home/ops",
     "ops",
     "21 1 252:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
     "22 21 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
     "23 21 252:1 / /var rw,relatime shared:2 - xfs /dev/mapper/vg-var rw\n"
     "24 23 0:45 / /var/lib/nfs/rpc_pipefs rw,relatime shared:30 - rpc_pipefs sunrpc rw\n"
     "25 21 0:46 / /home rw,relatime shared:31 - nfs4 fs1:/export/home "
     "rw,vers=4.2,rsize=1048576,sec=sys\n"
     "26 21 0:47 / /srv/music rw,relatime shared:32 - nfs fs2:/export/music rw,vers=3\n"
     "27 21 0:48 / /net rw,relatime shared:33 - autofs /etc/auto.net rw,fd=7\n"
     "28 21 0:49 / /mnt/backup rw,relatime shared:34 - cifs //nas/backup rw,vers=3.1.1\n"
     "29 21 8:1 / /boot rw,relatime shared:35 - ext4 /dev/sda1 rw\n",
     {"/", "/home", "/srv/music", "/mnt/backup"}},
    {"container",
     "/root",
     "root",
     "812 700 0:190 / / rw,relatime - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/"
     "A:/var/lib/docker/overlay2/l/B,upperdir=/var/lib/docker/overlay2/x/diff,"
     "workdir=/var/lib/docker/overlay2/x/work\n"
     "813 812 0:193 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
     "814 812 0:194 / /dev rw,nosuid - tmpfs tmpfs rw,size=65536k,mode=755\n"
     "816 812 0:196 / /sys ro,nosuid,nodev,noexec,relatime - sysfs sysfs ro\n"
     "818 814 0:189 / /dev/mqueue rw,nosuid,nodev,noexec,relatime - mqueue mqueue rw\n"
     "819 814 0:198 / /dev/shm rw,nosuid,nodev,noexec,relatime - tmpfs shm rw,size=65536k\n"
     "820 812 254:1 /var/lib/docker/containers/c1/resolv.conf /etc/resolv.conf rw,relatime - "
     "ext4 /dev/vda1 rw\n"
     "821 812 254:1 /var/lib/docker/containers/c1/hostname /etc/hostname rw,relatime - ext4 "
     "/dev/vda1 rw\n"
     "822 812 254:1 /srv/music /music ro,relatime - ext4 /dev/vda1 rw\n"
     "823 812 254:1 /home/u/Music /root/Music rw,relatime - ext4 /dev/vda1 rw\n"
     "824 812 0:200 / /mnt/overlay rw,relatime - overlay overlay rw,lowerdir=/a\n",
     {"/", "/root/Music"}},
};

// Judges each whole table and compares the complete list of volumes, so a mount wrongly accepted
// fails the test just as a missing one does.
TEST(VolumeRule, TheVolumesOfRealMachinesAreTheMountsTheirDesktopsShow) {
    for (const Machine& machine : kMachines) {
        // A fresh context for each machine, so nothing carries over from the one before. Only the
        // home and the user are set; with no configured folders and no device hints given, the
        // verdicts come from the table and those two strings.
        mounts::RuleContext context;
        context.home = machine.home;
        context.user = machine.user;
        std::vector<std::string> volumes;
        for (const mounts::MountVerdict& verdict :
             mounts::JudgeMounts(mounts::ParseMountInfo(machine.mountinfo), context)) {
            // Rejected mounts need a reason too, so this check stands before the test for volumes.
            // The expectation does not stop the loop, and the mount point in the message tells
            // which verdict came without one.
            EXPECT_FALSE(verdict.reason.empty()) << verdict.entry.mountPoint;
            if (verdict.volume) {
                volumes.push_back(verdict.entry.mountPoint);
            }
        }
        EXPECT_EQ(volumes, machine.volumes) << machine.name;
    }
}

TEST(VolumeRule, EachMountSaysWhyItIsOrIsNotAVolume) {
    mounts::RuleContext context;
    context.home = "/home/ana";
    context.user = "ana";
    // Keyed by mount point, so a second mount on the same folder would overwrite the first one's
    // reason. That works here because the first machine lists each mount point once.
    std::map<std::string, std::string> reasons;
    std::vector<std::string> home;
    std::vector<std::string> systemRoot;
    for (const mounts::MountVerdict& verdict :
         mounts::JudgeMounts(mounts::ParseMountInfo(kMachines[0].mountinfo), context)) {
        reasons[verdict.entry.mountPoint] = verdict.reason;
        // Collected in a vector rather than a single string, so that two mounts both claiming the
        // home would show up. For /home/ana both / and /home lie above the folder, and only the
        // nearer one, /home, may carry the flag.
        if (verdict.holdsHome) {
            home.push_back(verdict.entry.mountPoint);
        }
        if (verdict.systemRoot) {
            systemRoot.push_back(verdict.entry.mountPoint);
        }
    }
    // The home is on a partition of its own: the root holds the system alone.
    EXPECT_EQ(home, std::vector<std::string>{"/home"});
    EXPECT_EQ(systemRoot, std::vector<std::string>{"/"});
    // A selection with one example for each kind of reason, not the whole table. The texts are
    // compared exactly, including the file system type or folder named inside them, so rewording a
    // reason means changing it here as well.
    const std::pair<const char*, const char*> expected[] = {
        {"/", "the root file system"},
        {"/home", "holds your home folder"},
        {"/media/ana/KINGSTON", "a disk or stick under /media"},
        {"/home/ana/remote", "mounted in your home folder"},
        {"/home/ana/.cache/doc", "a desktop or container service (fuse.portal)"},
        {"/snap/core22/1380", "a read-only image (squashfs)"},
        {"/boot/efi", "a mount of the system's, below /boot"},
        {"/proc", "a kernel file system (proc)"},
        {"/run/user/1000/gvfs", "a desktop or container service (fuse.gvfsd-fuse)"},
        {"/mnt/music", "shows a folder of /home again (a bind mount)"},
    };
    // The lookup with [] adds an empty string for a mount point that got no verdict. That differs
    // from every expected text, so a missing mount fails the comparison instead of going
    // unnoticed.
    for (const auto& [point, reason] : expected) {
        EXPECT_EQ(reasons[point], reason) << point;
    }
}

// Each mount after the root meets a different overruling cause, and the context supplies the
// configuration and the device hints directly, so no file of the machine running the test decides
// the outcome.
TEST(VolumeRule, TheConfigurationAndUdisksOverruleThePlaces) {
    const char* table =
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:17 / /data rw - xfs /dev/sdb1 rw\n"
        "3 1 8:33 / /media/u/BACKUP rw - ext4 /dev/sdc1 rw\n"
        "4 1 8:49 / /media/u/HIDDEN rw - ext4 /dev/sdd1 rw\n"
        "5 1 8:65 / /mnt/system rw - ext4 /dev/sde1 rw\n"
        "6 1 8:81 / /mnt/disk rw - ext4 /dev/sdf1 rw\n"
        "7 1 8:97 / /mnt/disk rw - ext4 /dev/sdg1 rw\n";
    mounts::RuleContext context;
    context.home = "/home/u";
    context.user = "u";
    // An xfs disk on /data is no volume by its place alone, as the KDE machine's table shows; this
    // entry is what turns it into one.
    context.added = {"/data"};
    // Written without the leading minus that the configuration line carries; the expected reason
    // shows it as "-/media/u/BACKUP".
    context.leftOut = {"/media/u/BACKUP"};
    context.configPath = "/home/u/.config/mp3veskal/mp3veskal.conf";
    // Stands in for the udev lookup. It is asked by the major:minor number from the table, so 8:49
    // marks /media/u/HIDDEN and 8:65 marks /mnt/system; for any other device both flags come out
    // false.
    context.hints = [](const std::string& device) {
        mounts::DeviceHints hints;
        hints.ignore = device == "8:49";
        hints.system = device == "8:65";
        return hints;
    };
    // A list of pairs rather than a map, because /mnt/disk occurs twice and both verdicts must be
    // kept, in table order.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const mounts::MountVerdict& verdict :
         mounts::JudgeMounts(mounts::ParseMountInfo(table), context)) {
        // The flag is put in front of the reason, so one string comparison checks both: a right
        // reason with the wrong decision still fails.
        seen.emplace_back(verdict.entry.mountPoint,
                          (verdict.volume ? "volume: " : "not: ") + verdict.reason);
    }
    // The two /mnt/disk lines differ only in device and position: 8:81 comes first and is hidden
    // by 8:97 mounted over it, so only the later one is a volume.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "volume: the root file system"},
        {"/data", "volume: added by \"volumes = /data\" in " + context.configPath},
        {"/media/u/BACKUP",
         "not: left out by \"volumes = -/media/u/BACKUP\" in " + context.configPath},
        {"/media/u/HIDDEN", "not: udisks hides its device (UDISKS_IGNORE)"},
        {"/mnt/system", "not: a system disk (udisks: UDISKS_SYSTEM) under /mnt"},
        {"/mnt/disk", "not: covered by a later mount on the same folder"},
        {"/mnt/disk", "volume: a disk mounted under /mnt"},
    };
    EXPECT_EQ(seen, expected);
}

TEST(VolumeRule, ReadsUdisksHintsFromUdevData) {
    // A temporary directory takes the place of the udev database. Its files are named "b" plus the
    // device number, while ReadDeviceHints is given the number alone.
    test_support::TempDir udev;
    {
        FILE* file = std::fopen((udev / "b8:17").c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The S: line and the file system type are there to be passed over; only the UDISKS_IGNORE
        // line may set a hint.
        std::fputs("S:disk/by-label/X\nE:ID_FS_TYPE=ext4\nE:UDISKS_IGNORE=1\n", file);
        // Closing writes out the buffered text; before that the reader could find an empty file.
        std::fclose(file);
        file = std::fopen((udev / "b8:33").c_str(), "w");
        ASSERT_NE(file, nullptr);
        // UDISKS_IGNORE=0 checks that the value counts and not the mere presence of the key: for
        // 8:33 only the system hint may come out true.
        std::fputs("E:UDISKS_SYSTEM=1\nE:UDISKS_IGNORE=0\n", file);
        std::fclose(file);
    }
    EXPECT_TRUE(mounts::ReadDeviceHints(udev.Path(), "8:17").ignore);
    EXPECT_FALSE(mounts::ReadDeviceHints(udev.Path(), "8:17").system);
    EXPECT_TRUE(mounts::ReadDeviceHints(udev.Path(), "8:33").system);
    EXPECT_FALSE(mounts::ReadDeviceHints(udev.Path(), "8:33").ignore);
    // No file was written for 8:49. A device without an entry has no hint set, and looking it up
    // is not an error.
    EXPECT_FALSE(mounts::ReadDeviceHints(udev.Path(), "8:49").ignore);
}

}  // namespace
