/*
 * Prints a report on the volumes, their index stores, the running watches and the mounts, opening
 * the stores for reading only. RunStatus drives it: for each volume from the roster, StoreVolume
 * settles whose store answers, then that store is counted and its indexes are set against
 * kAudioAttributes. A volume whose store is absent, unfinished or unreadable ends its own section
 * early, and the loop goes on to the next. PrintWatches and ReportMounts follow once after the
 * loop, whatever it found.
 */
#include "ostrell/StatusCommand.h"

#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <vector>

#include "ostrell/AudioTags.h"
#include "ostrell/FolderPoller.h"
#include "ostrell/Indexer.h"
#include "ostrell/TreeWalker.h"
#include "ostrell/WatchState.h"
#include "platform/storage/files/ConfigFile.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/StatusText.h"

namespace ostrell {

// Gives a readable name for the types in the switch; any other code is spelled out as its four
// bytes in single quotes, so an unexpected index type still shows up in the report.
std::string TypeName(type_code type) {
    switch (type) {
        case B_STRING_TYPE:
            return "string";
        case B_INT32_TYPE:
            return "int32";
        case B_INT64_TYPE:
            return "int64";
        case B_DOUBLE_TYPE:
            return "double";
        case B_FLOAT_TYPE:
            return "float";
        case B_TIME_TYPE:
            return "time";
        default:
            break;
    }
    std::string code;
    // Takes the highest byte first: 0x41424344 gives 'ABCD'. A byte outside printable ASCII
    // becomes a question mark, so 0x41424300 gives 'ABC?' and no control character reaches the
    // terminal.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        code += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return "'" + code + "'";
}

namespace {

// Every mount and why it is or is not a volume, so that a user who misses one sees the
// reason and the line of mp3veskal.conf that changes it.
void ReportMounts(std::FILE* out) {
    std::fprintf(out, "\nmounts (+ a volume, - not one):\n");
    const std::vector<mounts::MountVerdict> verdicts = mounts::JudgedMounts();
    for (const mounts::MountVerdict& verdict : verdicts) {
        std::fprintf(out, "  %c %s (%s): %s\n", verdict.volume ? '+' : '-',
                     Printable(verdict.entry.mountPoint).c_str(),
                     Printable(verdict.entry.fsType).c_str(), Printable(verdict.reason).c_str());
    }
    // The configured folders are checked against the mounts too, since a line naming a folder with
    // no mount on it matches nothing in the list above and would otherwise go unexplained.
    const mounts::RuleContext context = mounts::CurrentRuleContext();
    for (const std::vector<std::string>* lines : {&context.added, &context.leftOut}) {
        for (const std::string& folder : *lines) {
            bool mounted = false;
            for (const mounts::MountVerdict& verdict : verdicts) {
                // The whole path has to match: a folder inside a mount does not count as mounted.
                mounted = mounted || verdict.entry.mountPoint == folder;
            }
            if (!mounted) {
                // The address of the list tells which kind of line this was: one from leftOut is
                // shown with its minus sign, as it is written in the file.
                std::fprintf(out, "  \"volumes = %s%s\" in %s: nothing is mounted on %s\n",
                             lines == &context.leftOut ? "-" : "", Printable(folder).c_str(),
                             Printable(context.configPath).c_str(), Printable(folder).c_str());
            }
        }
    }
    // A variable that is set but empty still takes this branch, as getenv returns null only for an
    // unset one.
    if (const char* listed = std::getenv("VESKAL_VOLUMES"); listed != nullptr) {
        std::fprintf(out, "VESKAL_VOLUMES names the volumes instead: %s\n",
                     Printable(listed).c_str());
    } else {
        std::fprintf(out,
                     "A line \"volumes = FOLDER\" in %s adds the mount on that folder, "
                     "\"volumes = -FOLDER\" leaves it out.\n",
                     Printable(config::ConfigFile::DefaultPath()).c_str());
    }
}

// The volume whose store answers for this one: itself, or the mount that holds a listed
// folder without a store of its own (said).
BVolume StoreVolume(const BVolume& volume, std::FILE* out) {
    const std::string answering = IndexStore::AnsweringRoot(volume);
    if (answering == volume.RootPath()) {
        return volume;
    }
    std::fprintf(out,
                 "  no index store of its own: its searches read the store of the volume at "
                 "%s, which holds it\n",
                 Printable(answering).c_str());
    // Only the root and the device change; the other facts stay those of the volume passed in. The
    // result serves to find and open the store, while the caller keeps asking the listed volume
    // about itself.
    VolumeFacts facts = VolumeTable::FactsOf(volume);
    facts.root = answering;
    facts.device = mounts::IdForRoot(answering);
    return VolumeTable::Make(facts);
}

// Writes a paragraph for each running watch, and nothing when there is none. The part on polling
// is added only if some folders are polled.
void PrintWatches(std::FILE* out) {
    for (const WatchState& watch : RunningWatches()) {
        std::string roots;
        for (const std::string& root : watch.roots) {
            roots += (roots.empty() ? "" : ", ") + Printable(root);
        }
        std::fprintf(out, "\nostrell watch (process %d) of %s: %lld %s watched, %lld polled",
                     static_cast<int>(watch.pid), roots.c_str(), watch.watched,
                     watch.watched == 1 ? "folder" : "folders", watch.polled);
        if (watch.polled > 0) {
            // Milliseconds are rounded up to whole seconds, so the stated delay is never shorter
            // than the interval: 1500 gives (1500 + 999) / 1000 = 2, and 2000 stays 2. The second
            // figure multiplies before it rounds: were a round 4 passes, 1500 would give 6, not 4
            // times 2.
            std::fprintf(
                out,
                " (inotify's limit reached: files added or removed there are seen "
                "within %lld s, rewritten ones within %lld s)",
                (watch.intervalMs + 999) / 1000,
                (watch.intervalMs * static_cast<long long>(FolderPoller::kPassesARound) + 999) /
                    1000);
        }
        std::fprintf(out, "\n");
    }
}

}  // namespace

// Returns 1 if at least one store could not be read, else 0. A store that is absent or unfinished
// is reported on `out` and leaves the status alone, and so do missing indexes.
int RunStatus(std::FILE* out, std::FILE* err) {
    BVolumeRoster roster;
    BVolume listed;
    int exitStatus = 0;
    int count = 0;
    const auto yes = [](bool value) { return value ? "yes" : "no"; };
    while (roster.GetNextVolume(&listed) == B_OK) {
        ++count;
        std::fprintf(out, "%s\"%s\" at %s\n", count > 1 ? "\n" : "",
                     Printable(listed.Name()).c_str(), Printable(listed.RootPath()).c_str());
        std::fprintf(out, "  queries: %s, attributes: %s, file types: %s, read-only: %s\n",
                     yes(listed.KnowsQuery()), yes(listed.KnowsAttr()), yes(listed.KnowsMime()),
                     yes(listed.IsReadOnly()));
        // From here `volume` is used for the store and `listed` for the volume's own name, flags
        // and root. Two listed volumes may thus show the same store and the same counts.
        const BVolume volume = StoreVolume(listed, out);
        const std::string storePath = IndexStore::PathFor(volume);
        // Looked for before opening, so that B_ENTRY_NOT_FOUND from OpenExisting below can be told
        // as a store that is there but not finished.
        if (access(storePath.c_str(), F_OK) != 0) {
            if (listed.IsSystemRoot()) {
                std::fprintf(out,
                             "  index store: none (the system's; your home is on another "
                             "volume)\n");
            } else if (listed.HoldsHome()) {
                std::fprintf(out,
                             "  index store: none yet (run 'ostrell index': it takes your "
                             "music folders)\n");
            } else {
                std::fprintf(out, "  index store: none yet (run 'ostrell index %s')\n",
                             Printable(listed.RootPath()).c_str());
            }
            continue;
        }
        std::unique_ptr<IndexStore> store;
        status_t status = IndexStore::OpenExisting(volume, &store);  // read-only
        if (status == B_ENTRY_NOT_FOUND) {
            std::fprintf(out,
                         "  index store: %s, not finished yet (run 'ostrell index' on its "
                         "music)\n",
                         Printable(storePath).c_str());
            continue;
        }
        int64 files = 0;
        int64 damagedAudio = 0;
        std::vector<IndexDescription> indexes;
        // Each step runs only if those before it succeeded, so the store is not touched after a
        // failed open, and the first error is the one reported. The counts are printed only when
        // all the steps went well.
        if (status == B_OK) {
            status = store->CountFiles(&files);
        }
        if (status == B_OK) {
            status = store->CountFilesWith(kDamagedAudioAttribute, &damagedAudio);
        }
        if (status == B_OK) {
            status = store->ListIndexes(&indexes);
        }
        // Tested ahead of the general failure below, which would take these two codes as well and
        // give no advice.
        if (status == B_READ_ONLY_DEVICE || status == B_PERMISSION_DENIED) {
            // SQLite refused it for want of its journals beside it (the reading connection
            // reads a store that has no commits in a -wal without them).
            std::fprintf(err,
                         "ostrell: %s: cannot read the index store: %s: the data directory "
                         "cannot be written and the store's -wal journal holds commits that "
                         "SQLite reads only with a -shm beside it (run 'ostrell index' where "
                         "the directory is writable)\n",
                         Printable(storePath).c_str(), StatusText(status).c_str());
            exitStatus = 1;
            continue;
        }
        if (status != B_OK) {
            std::fprintf(err, "ostrell: %s: cannot read the index store: %s\n",
                         Printable(storePath).c_str(), StatusText(status).c_str());
            exitStatus = 1;
            continue;
        }
        std::fprintf(out, "  index store: %s, %lld files\n", Printable(storePath).c_str(),
                     static_cast<long long>(files));
        if (damagedAudio > 0) {
            std::fprintf(out,
                         "  %lld %s indexed by %s tags alone: the audio is damaged or cut "
                         "short\n",
                         static_cast<long long>(damagedAudio),
                         damagedAudio == 1 ? "file is" : "files are",
                         damagedAudio == 1 ? "its" : "their");
        }
        std::fprintf(out, "  indexes:\n");
        for (const IndexDescription& index : indexes) {
            // Names are padded to 16 columns to line up the types; a longer name is printed whole
            // and pushes its type to the right.
            std::fprintf(out, "    %-16s %s\n", Printable(index.name).c_str(),
                         TypeName(index.type).c_str());
        }
        std::string missing;
        for (const AudioAttribute& attribute : kAudioAttributes) {
            bool right = false;
            for (const IndexDescription& index : indexes) {
                // Name and type must match in the same index: one with the right name but stored
                // as a string where the attribute is an int32 is listed as missing. Indexes beyond
                // kAudioAttributes are shown above and not objected to.
                right = right || (index.name == attribute.name && index.type == attribute.type);
            }
            if (!right) {
                missing += std::string(missing.empty() ? "" : ", ") + attribute.name;
            }
        }
        if (!missing.empty()) {
            std::fprintf(out, "  missing or of the wrong type: %s (run 'ostrell index')\n",
                         missing.c_str());
        }
    }
    if (count == 0) {
        std::fprintf(out, "no volumes\n");
    }
    // Reached with no volumes or after failed stores too, as the mount list can explain why a
    // volume is absent. Neither call changes the exit status.
    PrintWatches(out);
    ReportMounts(out);
    return exitStatus;
}

}  // namespace ostrell
