// The volumes of a Linux system: the mounts of /proc/self/mountinfo that are the user's, or
// exactly the directories that VESKAL_VOLUMES lists. Read again whenever the mounts or the
// variable change, so a volume that is mounted, unmounted or remounted read-only shows at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/volumes/VolumeBackend.h"
#include "platform/storage/volumes/VolumeRule.h"

namespace mounts {

// The entries of a mountinfo text, in its order, with the octal escapes (\040) decoded.
// Malformed lines are passed over.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The volumes now, in order (VESKAL_VOLUMES when set, else the mounts that VolumeRule.h
// takes for the user's).
std::vector<VolumeFacts> CurrentVolumes();

// Every mount of /proc/self/mountinfo now, judged by the rule (VolumeRule.h).
std::vector<MountVerdict> JudgedMounts();
// The volumes of the mount table by the rule, whether VESKAL_VOLUMES is set or not.
std::vector<VolumeFacts> MountVolumes();

// The root of the volume with that id; false when no volume now has it (unmounted, or no
// longer listed).
bool RootOfVolume(dev_t device, std::string* root);

// The volume whose root is the longest prefix of the absolute path; false when none.
bool VolumeOfPath(std::string_view path, VolumeFacts* facts);

// A 64-bit hash of a volume's root, naming its index store file.
uint64_t RootKey(std::string_view root);
// The volume id of a root: the same in every process for the same root.
dev_t IdForRoot(std::string_view root);

// Whether user extended attributes can be set on files below the directory.
bool TakesUserXattrs(const std::string& directory, const std::string& fsType);

}  // namespace mounts
