// The work of `ostrell index` and `ostrell watch`: reading the tags of files, writing them
// on the files as attributes and into their volumes' index stores, in batches, and dropping
// the entries of files that have gone.
//
// A file whose size and modification time match its stored entry is not read again, unless
// the store was filled by an earlier reading of the tags (kTagReading): then every file is
// read again once, and the store keeps the new reading once a run has read again all it
// holds without a failure. A file
// that cannot be read is reported with its path and the reason and the work goes on; a
// volume whose files take no attributes (vfat, a read-only mount, a read-only file) gets
// one notice and its values go to the store all the same; a value beyond the file
// system's attribute limit goes whole into the store and is left off the file, with a
// notice.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrell/AudioTags.h"
#include "ostrell/KnownFiles.h"
#include "ostrell/Progress.h"
#include "ostrell/Reporter.h"
#include "ostrell/TreeWalker.h"
#include "ostrell/VolumeStore.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/WorkerPool.h"

namespace ostrell {

// What ostrell says of a file indexed by its tags alone, its audio not to be made out.
inline constexpr const char* kDamagedAudioText = "tags read; the audio is damaged or cut short";
// The mark that the index store (not the file) keeps on the entry of such a file, so that
// `ostrell status` counts them: an int32 of 1.
inline constexpr const char* kDamagedAudioAttribute = "ostrell:damaged-audio";

struct IndexCounts {
    int64 stored = 0;        // new or changed files whose values were stored
    int64 unchanged = 0;     // skipped: same size and modification time as stored
    int64 removed = 0;       // entries of files that have gone
    int64 notAudio = 0;      // files with an audio name that hold no audio of that kind
    int64 failed = 0;        // files or folders that could not be read, values not stored
    int64 damagedAudio = 0;  // of the stored: indexed by their tags, the audio damaged
};

struct IndexerOptions {
    // Print what would be stored and removed, and change nothing.
    bool dryRun = false;
    // Say what is done with each file (the watcher does).
    bool verbose = false;
    // What the run is, as another run waiting for a store it writes is told.
    std::string run = "ostrell index";
    // When readable, a wait for another run's writer lock ends, and the files found after
    // that are not read (the watcher's signals). Without one, a wait lasts until the lock
    // is free.
    int stopFd = -1;
};

// The stored values of a file: the attributes as the index store and the file hold them
// (strings without a NUL, integers as four bytes in host order).
std::vector<StoredAttribute> StoredAttributes(const AudioTags& tags);

class Indexer : private WalkVisitor {
public:
    Indexer(IndexerOptions options, std::FILE* out, std::FILE* err, Progress* progress);
    ~Indexer() override;

    // Walks a path (folder or file) and indexes what is new or changed below it; after the
    // walk the entries below it whose files are gone are removed. False when the path
    // itself cannot be walked.
    bool IndexTree(const std::string& path);
    // Indexes one file now (unless unchanged).
    void IndexFile(const std::string& path);
    // Removes the entries of a file, or of a folder and everything below it.
    void RemovePath(const std::string& path);
    // Moves the entries of a renamed file or folder.
    void RenamePath(const std::string& from, const std::string& to);
    // Writes what is pending to the stores.
    void Flush();
    // At the end of a run: leaves beside each store what its queries are answered from, so
    // that the next program's first search need not build it. A failure only costs that
    // search some time, and is a notice.
    void PrepareQueries();

    // At the end of a run that went well: the stores it built for the first time, or again,
    // are finished, and readers take them up; a store whose files were all read again keeps
    // that it holds this reading of the tags. Unchanged files are skipped from here on.
    void MarkFinished();
    // The stores found damaged in this run (on opening, listing, storing or building what
    // searches read) are no longer used once found. This keeps each aside (.damaged.N) and
    // starts a new, empty one, with one notice; true when there was any, and then the caller
    // walks its trees again to fill them from the files.
    bool RepairDamaged();
    // Tells, once, of the damaged entries whose files were read again (stores not built
    // again); called where a run, or a round of changes, ends.
    void TellMendedEntries();

    // Writing in batches (the watcher, which runs for good): EndBatch writes what is pending,
    // closes the stores and lets go of their writer locks, so that a run of `ostrell index`
    // waits at most for one batch; BeginBatch takes the locks again, waiting while another
    // run holds one, and opens the stores again. True when a store was no longer there, or
    // was damaged, and was started anew: the caller walks its trees again, then MarkFinished.
    bool BeginBatch();
    void EndBatch();
    // The stop descriptor became readable while waiting for a lock.
    bool Stopped() const { return stopped_; }

    void SetVerbose(bool verbose) { options_.verbose = verbose; }
    const IndexCounts& Counts() const { return counts_; }
    // Whether anything went wrong that the exit status should tell (a damaged store that
    // was not built again included).
    bool HadFailures() const;
    void ResetCounts() { counts_ = IndexCounts(); }

    // The number of files held in store batches before they are written.
    static constexpr size_t kBatch = 2000;
    // The number of files read at once by the worker threads.
    static constexpr size_t kParallelBatch = 1024;

private:
    // A volume met in this run: its store, and whether its files take attributes.
    struct Volume {
        Volume(const BVolume& volume, const VolumeStore::Options& options, Reporter* reporter)
            : store(volume, options, reporter) {}
        VolumeStore store;
        bool writeAttributes = true;
        bool noticeGiven = false;  // the one notice about attributes was given
    };

    void FoundRegularFile(const FoundFile& file) override;
    void EnteringDirectory(const std::string& path) override;
    void ReadFolder(const std::string& path, const FolderState& state) override;
    void WalkProblem(const std::string& path, const std::string& reason) override;

    Volume* VolumeFor(const std::string& path);
    Volume* OpenVolume(const BVolume& volume);
    void LoadKnown(VolumeStore& store, const std::string& root);
    // Removes the entries of the files below root that the walk did not meet, and, in the
    // same transaction, replaces the folder stamps below it with those of the folders read.
    void RemoveVanished(const std::string& root);
    // The stamps of the folders read in the walk of the tree, on its root's device, that
    // hold only what their reading found (a folder that a link led to a file in is left out
    // once the walk ends), and whether this stamp is one of them.
    std::vector<FolderStamp> FolderStamps() const;
    bool HasStamp(const FolderStamp& stamp) const;
    // Whether the file lies in a tree read again whole in this run (see MarkFinished).
    bool WalkedAgain(const std::string& path) const;
    // The files of damaged entries, read again now (their entries are gone already).
    void ReadAgainNow(const std::vector<std::string>& paths);

    // One file to read, in a batch that worker threads go through.
    struct Job {
        FoundFile file;
        Volume* volume = nullptr;
        bool writeAttributes = false;
        bool hadEntry = false;   // its entry was listed before the walk
        bool fromWatch = false;  // indexed on its own, outside a walk
        // Filled in by the worker:
        status_t status = B_OK;
        std::string reason;
        AudioTags tags;
        bool audioDamaged = false;
        status_t refusal = B_OK;           // the file system refused its attributes
        std::vector<std::string> notices;  // in order
    };

    // Counts an unchanged file, or queues the file's job; true when queued.
    bool Prepare(const FoundFile& file, bool force, bool hadEntry);
    // Whether a batch of that many jobs goes to the worker threads (started with the first).
    bool UsePool(size_t jobs);
    // Hands the gathered jobs to the worker threads, once the batch before is applied.
    void StartJobs();
    // Waits for the started batch, applies it, and says what was found meanwhile.
    void Settle();
    // Settles, then reads the gathered jobs and applies them: nothing is pending after it.
    void RunJobs();
    void Work(Job& job);   // in any thread: touches the file and the job only
    void Apply(Job& job);  // in this thread, in walk order
    void Apply(std::vector<Job>& done);
    void WriteAttributes(Job& job, BNode& node);
    void AttributesRefused(Volume& volume, const std::string& path, status_t status);
    void PrintDryRun(const std::string& path, const AudioTags& tags);
    void FlushVolume(VolumeStore& store);
    // A store of this run (or batch) failed to be opened or written, which was said.
    bool StoreFailed() const;

    IndexerOptions options_;
    size_t threads_;
    std::vector<Job> jobs_;     // gathered by the walk
    std::vector<Job> started_;  // being read by the worker threads
    bool applying_ = false;     // Settle is applying the started batch
    const std::function<void(size_t)> startedWork_ = [this](size_t i) {
        const IndexUpdatesSuspended suspended;
        Work(started_[i]);
    };
    std::FILE* out_;
    Progress* progress_;
    Reporter reporter_;
    TreeWalker walker_;
    IndexCounts counts_;
    bool stopped_ = false;

    std::vector<std::unique_ptr<Volume>> volumes_;
    std::string lastDirectory_;
    Volume* lastVolume_ = nullptr;
    // The stored entries below the tree being walked that its walk has not met yet.
    KnownFiles known_;
    std::string currentRoot_;   // the real path of the tree being walked
    dev_t rootDevice_ = 0;      // the device it is on
    bool knownListed_ = false;  // its stored entries were listed into known_
    // The folders of the tree read in its walk, and those with files found through links
    // (taken out of the others once the walk ends).
    std::unordered_map<std::string, FolderState> foldersRead_;
    std::unordered_set<std::string> linkedInto_;
    // The trees walked whole while a store was read again (real paths).
    std::vector<std::string> readAgainRoots_;
    std::unique_ptr<IndexUpdatesSuspended> suspended_;
    std::unique_ptr<WorkerPool> pool_;  // the helpers of RunJobs, kept for the whole run
};

}  // namespace ostrell
