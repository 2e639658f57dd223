#include "ostrell/Indexer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "ostrell/TagReader.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/storage/files/Xattr.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

// A path without a slash, or with its only slash at the start, gives "/": "/a/b.mp3" gives "/a",
// and "/a" gives "/".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool Below(const std::string& path, const std::string& top) {
    return path != top && paths::InTree(path, top);
}

// These answers are about the file or its volume, not about one value, so WriteAttributes tries no
// further attribute after one of them.
bool IsRefusal(status_t status) {
    return status == B_UNSUPPORTED || status == B_NOT_SUPPORTED || status == B_PERMISSION_DENIED ||
           status == B_NOT_ALLOWED || status == B_READ_ONLY_DEVICE;
}

// A value shown in a dry run: on one line, long texts cut.
std::string Shown(const std::string& text) {
    constexpr size_t kMost = 200;
    if (text.size() <= kMost) {
        return "\"" + Printable(text) + "\"";
    }
    size_t cut = kMost;
    // Steps back over UTF-8 continuation bytes, so that no character is split: if a two-byte
    // character lies at 199 and 200, the cut moves to 199.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return "\"" + Printable(text.substr(0, cut)) + "\"... (" + std::to_string(text.size()) +
           " bytes)";
}

// Whether the node's attribute holds exactly this value, of the attribute's type: `typed`
// tells which of its attributes keep a type beside the value, as the node listed them. One
// read of the value (into a buffer of its size: a longer one does not fit, a shorter one
// reads short), and one of the type where the file keeps one.
bool Holds(const BNode& node, const AudioAttribute& attribute, const std::string& bytes,
           const std::vector<std::string>& typed) {
    const xattr::Target target{node.Descriptor(), &node.NodePath()};
    if (std::find(typed.begin(), typed.end(), attribute.name) != typed.end()) {
        type_code type = 0;
        if (xattr::TypeOf(target, attribute.name, &type) != B_OK || type != attribute.type) {
            return false;
        }
    } else if (attribute.type != B_STRING_TYPE) {
        return false;
    }
    std::string valueName;
    if (xattr::ValueName(attribute.name, &valueName) != B_OK) {
        return false;
    }
    std::string held(bytes.size() + 1, '\0');
    // A size of 0 would ask for the value's size: one byte more is room enough for both.
    const ssize_t got =
        xattr::Get(target, valueName, held.data(), bytes.empty() ? 1 : bytes.size());
    return got == ssize_t(bytes.size()) && held.compare(0, bytes.size(), bytes) == 0;
}

// A node over the descriptor the tag reader opened: the attributes are written through it,
// with no second opening of the file and no lookup of its path.
class OpenedNode : public BNode {
public:
    OpenedNode(int fd, std::string path) { SetToDescriptor(fd, std::move(path)); }
};

// The worker threads beside this one: one a core, this thread's own kept for the walk and
// the stores.
size_t WorkerThreads() {
    // hardware_concurrency may answer 0 when it does not know; the lower bound makes that 1, for
    // which UsePool starts no threads.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 32);
}

StoredAttribute DamagedAudioMark() {
    const int32 value = 1;
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return {kDamagedAudioAttribute, B_INT32_TYPE, std::move(bytes)};
}

}  // namespace

// The result follows the order of kAudioAttributes, and a field without a value gives no entry at
// all. A number is stored as the raw bytes of an int32 in the machine's own byte order, the same
// bytes WriteAttributes puts on the file.
std::vector<StoredAttribute> StoredAttributes(const AudioTags& tags) {
    std::vector<StoredAttribute> attributes;
    for (const AudioAttribute& attribute : kAudioAttributes) {
        if (const auto* text = tags.Text(attribute.field); text != nullptr && text->has_value()) {
            attributes.push_back({attribute.name, attribute.type, **text});
        } else if (const auto* number = tags.Number(attribute.field);
                   number != nullptr && number->has_value()) {
            const int32 value = **number;
            std::string bytes(sizeof value, '\0');
            std::memcpy(bytes.data(), &value, sizeof value);
            attributes.push_back({attribute.name, attribute.type, std::move(bytes)});
        }
    }
    return attributes;
}

Indexer::Indexer(IndexerOptions options, std::FILE* out, std::FILE* err, Progress* progress)
    : options_(options),
      threads_(WorkerThreads()),
      out_(out),
      progress_(progress),
      reporter_(err, progress),
      walker_(&IsAudioName),
      suspended_(std::make_unique<IndexUpdatesSuspended>()) {}

// Jobs may still be queued or running in the pool and values may still wait in pending. Flush
// finishes them while the members they use are alive.
Indexer::~Indexer() {
    Flush();
}

bool Indexer::BeginBatch() {
    std::vector<VolumeStore*> released;
    for (const auto& volume : volumes_) {
        if (volume->store.Released()) {
            released.push_back(&volume->store);
        }
    }
    if (released.empty()) {
        return false;
    }
    if (!VolumeStore::LockAll(released)) {
        stopped_ = true;
        return false;
    }
    bool startedAnew = false;
    for (VolumeStore* store : released) {
        store->Unrelease();
        bool fresh = false;
        if (store->Locked() && store->OpenLocked(&fresh) && fresh) {
            startedAnew = true;
        }
        store->StopReadingAgain();  // the first pass read again what it had to
    }
    lastDirectory_.clear();
    lastVolume_ = nullptr;
    return startedAnew;
}

void Indexer::EndBatch() {
    Flush();
    for (const auto& volume : volumes_) {
        // Damage found is repaired in the batch that finds it; a batch later is a new start.
        volume->store.Release();
    }
    lastDirectory_.clear();
    lastVolume_ = nullptr;
    std::fflush(out_);  // the batch's lines, to a journal or a pipe as they are done
}

Indexer::Volume* Indexer::OpenVolume(const BVolume& volume) {
    // Its notices (and any wait for its lock) come after all that was found before.
    Settle();
    const VolumeStore::Options storeOptions{options_.dryRun, options_.run, options_.stopFd};
    auto opened = std::make_unique<Volume>(volume, storeOptions, &reporter_);
    opened->writeAttributes = volume.KnowsAttr() && !volume.IsReadOnly();
    opened->store.Take(&stopped_);
    if (!options_.dryRun && !opened->writeAttributes) {
        // A dry run writes nothing, and says nothing of where values would go.
        opened->noticeGiven = true;
        reporter_.Notice(
            VolumeLabel(volume) +
            (volume.IsReadOnly() ? " is read-only" : " takes no attributes on its files") +
            ": the values go only into its index store, where searches find them");
    }
    volumes_.push_back(std::move(opened));
    return volumes_.back().get();
}

bool Indexer::RepairDamaged() {
    bool any = false;
    for (const auto& volume : volumes_) {
        any = volume->store.RepairDamaged() || any;
    }
    if (any) {
        lastDirectory_.clear();
        lastVolume_ = nullptr;
    }
    return any;
}

bool Indexer::StoreFailed() const {
    return std::any_of(volumes_.begin(), volumes_.end(),
                       [](const auto& volume) { return volume->store.Failed(); });
}

bool Indexer::HadFailures() const {
    if (counts_.failed > 0 || StoreFailed()) {
        return true;
    }
    return std::any_of(volumes_.begin(), volumes_.end(),
                       [](const auto& volume) { return volume->store.Damaged(); });
}

bool Indexer::WalkedAgain(const std::string& path) const {
    return std::any_of(readAgainRoots_.begin(), readAgainRoots_.end(),
                       [&](const std::string& root) { return paths::InTree(path, root); });
}

void Indexer::MarkFinished() {
    if (options_.dryRun) {
        return;
    }
    for (const auto& volume : volumes_) {
        VolumeStore& store = volume->store;
        if (store.Damaged() || (StoreFailed() && !store.Rebuilding())) {
            // Stays unfinished: the next run goes on with it. A rebuild not completed goes,
            // and the damaged store answers as before.
            store.AbandonRebuild();
            continue;
        }
        store.Finish();
        if (store.ReadingAgain()) {
            store.NoteReading(HadFailures(),
                              [this](const std::string& path) { return WalkedAgain(path); });
        }
    }
    // Once a run: from here on (a watch goes on) unchanged files are skipped.
    for (const auto& volume : volumes_) {
        volume->store.StopReadingAgain();
    }
    readAgainRoots_.clear();
}

Indexer::Volume* Indexer::VolumeFor(const std::string& path) {
    const std::string directory = ParentOf(path);
    if (directory == lastDirectory_ && lastVolume_ != nullptr) {
        return lastVolume_;
    }
    BVolume volume;
    if (VolumeOfPath(directory.c_str(), &volume) != B_OK) {
        return nullptr;
    }
    Volume* found = nullptr;
    for (const auto& known : volumes_) {
        if (known->store.Volume().Device() == volume.Device()) {
            found = known.get();
            break;
        }
    }
    if (found == nullptr) {
        found = OpenVolume(volume);
    } else if (found->store.Released()) {
        Settle();
        found->store.Unrelease();  // met outside a batch
        found->store.Take(&stopped_);
        found->store.StopReadingAgain();
    }
    lastDirectory_ = directory;
    lastVolume_ = found;
    return found;
}

void Indexer::LoadKnown(VolumeStore& store, const std::string& root) {
    known_.Clear(root);
    knownListed_ = false;
    if (store.Store() == nullptr) {
        return;
    }
    const bool listed =
        store.ListBelow(root, [this](const std::string& path, int64 size, int64 modified) {
            known_.Add(path, KnownFiles::Known{modified, off_t(size)});
        });
    known_.Finish();
    knownListed_ = listed;
    if (!listed) {
        known_.Clear();  // nothing of a listing that failed is trusted
    }
}

bool Indexer::IndexTree(const std::string& path) {
    std::string reason;
    const std::string root = RealPath(path, &reason);
    known_.Clear();
    if (!root.empty()) {
        Volume* volume = VolumeFor(root + "/.");
        if (volume == nullptr) {
            reporter_.Problem(path, "not on any volume (see VESKAL_VOLUMES)");
            ++counts_.failed;
            return false;
        }
        LoadKnown(volume->store, root);
    }
    currentRoot_ = root;
    struct stat rootInfo {};
    rootDevice_ = !root.empty() && stat(root.c_str(), &rootInfo) == 0 ? rootInfo.st_dev : 0;
    foldersRead_.clear();
    linkedInto_.clear();
    const bool walked = walker_.Walk(path, *this);
    RunJobs();
    // A folder that a link led to a file in holds more than its reading found, or less:
    // that file was met before its folder was read, or after, and may be gone from it.
    for (const std::string& linked : linkedInto_) {
        foldersRead_.erase(linked);
    }
    if (walked) {
        RemoveVanished(root);
        if (std::any_of(volumes_.begin(), volumes_.end(),
                        [](const auto& volume) { return volume->store.ReadingAgain(); })) {
            readAgainRoots_.push_back(root);
        }
    }
    known_.Clear();
    currentRoot_.clear();
    foldersRead_.clear();
    linkedInto_.clear();
    return walked;
}

void Indexer::RemoveVanished(const std::string& root) {
    const std::vector<std::string> gone =
        known_.AllMet() ? std::vector<std::string>() : known_.Unmet();
    Volume* volume = VolumeFor(root + "/.");
    if (volume == nullptr || volume->store.Store() == nullptr) {
        return;
    }
    if (options_.dryRun) {
        for (const std::string& file : gone) {
            std::fprintf(out_, "remove %s\n", Printable(file).c_str());
        }
        counts_.removed += int64(gone.size());
        return;
    }
    FlushVolume(volume->store);
    if (volume->store.Store() == nullptr) {
        return;
    }
    int64 removed = 0;
    // Stamps only where every entry below the root was listed, so that what the walk did not
    // meet goes in this transaction. A run that removes nothing and finds every stamp as it
    // is stored writes nothing.
    if (gone.empty() && (!knownListed_ || volume->store.SameStamps(root, foldersRead_.size(),
                                                                   [this](const FolderStamp& s) {
                                                                       return HasStamp(s);
                                                                   }))) {
        return;
    }
    const std::vector<FolderStamp> stamps =
        knownListed_ ? FolderStamps() : std::vector<FolderStamp>();
    if (volume->store.RemoveFiles(gone, &removed, root, knownListed_ ? &stamps : nullptr)) {
        counts_.removed += removed;
    }
}

bool Indexer::HasStamp(const FolderStamp& stamp) const {
    const auto found = foldersRead_.find(stamp.path);
    return found != foldersRead_.end() && int64(found->second.device) == stamp.device &&
           int64(found->second.inode) == stamp.inode && found->second.changed == stamp.changed;
}

std::vector<FolderStamp> Indexer::FolderStamps() const {
    std::vector<FolderStamp> stamps;
    stamps.reserve(foldersRead_.size());
    for (const auto& [path, state] : foldersRead_) {
        stamps.push_back({path, int64(state.device), int64(state.inode), state.changed});
    }
    return stamps;
}

void Indexer::ReadFolder(const std::string& path, const FolderState& state) {
    if (state.device == rootDevice_ && paths::InTree(path, currentRoot_)) {
        foldersRead_[path] = state;
    }
}

void Indexer::EnteringDirectory(const std::string& path) {
    progress_->Folder(path);
}

void Indexer::WalkProblem(const std::string& path, const std::string& reason) {
    reporter_.Problem(path, reason);
    ++counts_.failed;
}

void Indexer::FoundRegularFile(const FoundFile& file) {
    if (file.throughLink) {
        linkedInto_.insert(ParentOf(file.path));
    }
    const bool hadEntry = known_.Unmet(known_.Find(file.path));
    if (Prepare(file, false, hadEntry) && jobs_.size() >= kParallelBatch) {
        StartJobs();
    }
}

// Reads one file at once, without comparing it with its entry. lstat keeps links out, as only a
// regular file passes. It empties known_, so it must not be called during a walk by IndexTree.
void Indexer::IndexFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsAudioName(path)) {
        return;
    }
    known_.Clear();
    // The time is in nanoseconds: 2 s and 5 ns give 2000000005. It has to be counted as the walk
    // counts it, or the next run would take the file for changed.
    Prepare({path, st.st_dev, st.st_ino, int64{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
             st.st_size},
            true, false);
    RunJobs();
}

bool Indexer::Prepare(const FoundFile& file, bool force, bool hadEntry) {
    if (stopped_) {
        return false;  // the run ends: nothing more is read
    }
    Volume* volume = VolumeFor(file.path);
    if (volume == nullptr) {
        progress_->FileDone();
        reporter_.Problem(file.path, "not on any volume (see VESKAL_VOLUMES)");
        ++counts_.failed;
        return false;
    }
    VolumeStore& store = volume->store;
    if (const size_t place = known_.Find(file.path); known_.Unmet(place)) {
        const KnownFiles::Known& stored = known_.At(place);
        const bool same = stored.modified == file.modified && stored.size == file.size;
        known_.Meet(place);
        if (same && !force && !store.ReadAgain()) {
            progress_->FileDone();
            ++counts_.unchanged;
            return false;
        }
    } else if (!force && store.Store() != nullptr && !Below(file.path, currentRoot_)) {
        // Reached through a link from outside the walked tree: its entry was not listed.
        StoredFile stored;
        const status_t found = store.GetFile(file.path, &stored);
        if (store.ReadingAgain()) {
            readAgainRoots_.push_back(file.path);  // read again in this run, outside the tree
        }
        if (found == B_OK && stored.modified == file.modified && stored.size == file.size &&
            !store.ReadAgain()) {
            progress_->FileDone();
            ++counts_.unchanged;
            return false;
        }
    }
    Job job;
    job.file = file;
    job.volume = volume;
    job.writeAttributes = volume->writeAttributes && !options_.dryRun;
    job.hadEntry = hadEntry;
    job.fromWatch = force;
    jobs_.push_back(std::move(job));
    return true;
}

// Fewer than 8 jobs run in the calling thread, even when the pool is there already. With 8 cores
// the pool gets 7 threads; with one core there is none and every batch runs here.
bool Indexer::UsePool(size_t jobs) {
    // The threads are started once, for the first batch large enough to share.
    if (!pool_ && jobs >= 8 && threads_ > 1) {
        pool_ = std::make_unique<WorkerPool>(threads_ - 1);
    }
    return pool_ != nullptr && jobs >= 8;
}

void Indexer::StartJobs() {
    // Reading tags and writing attributes is most of the work and touches only the file: it
    // runs in the worker threads, a batch at a time, while this thread walks on and gathers
    // the next. Everything else (counts, messages in walk order, the stores) stays in this
    // one, which applies a batch once the next is gathered and handed out.
    if (!UsePool(jobs_.size())) {
        RunJobs();
        return;
    }
    std::vector<Job> done;
    if (!started_.empty()) {
        pool_->Wait();
        done.swap(started_);
    }
    started_.swap(jobs_);
    reporter_.SetBatchStarted(true);
    pool_->Start(started_.size(), startedWork_);
    Apply(done);
}

void Indexer::Settle() {
    if (started_.empty() || applying_) {
        return;
    }
    pool_->Wait();
    std::vector<Job> done;
    done.swap(started_);
    reporter_.SetBatchStarted(false);
    Apply(done);
}

void Indexer::Apply(std::vector<Job>& done) {
    // The lines held back were said after these jobs were gathered, and come after theirs.
    const Reporter::Applying applying(reporter_);
    applying_ = true;
    for (Job& job : done) {
        Apply(job);
    }
    applying_ = false;
}

// Finishes everything that was queued. The started batch is settled first, as it was gathered
// earlier and its messages and values belong before those of jobs_. On return no job is left,
// neither waiting nor running.
void Indexer::RunJobs() {
    Settle();
    if (jobs_.empty()) {
        return;
    }
    const auto work = [this](size_t i) {
        const IndexUpdatesSuspended suspended;
        Work(jobs_[i]);
    };
    if (UsePool(jobs_.size())) {
        pool_->Run(jobs_.size(), work);
    } else {
        for (size_t i = 0; i < jobs_.size(); ++i) {
            work(i);
        }
    }
    std::vector<Job> jobs;
    // Results are applied from a list of their own, so jobs_ is already empty while Apply runs.
    jobs.swap(jobs_);
    for (Job& job : jobs) {
        Apply(job);
    }
}

void Indexer::Work(Job& job) {
    int fd = -1;
    job.status = ReadTags(job.file.path, &job.tags, &job.reason,
                          job.writeAttributes ? &fd : nullptr, &job.audioDamaged);
    if (job.status == B_OK && job.writeAttributes) {
        OpenedNode node(fd, job.file.path);
        WriteAttributes(job, node);
    }
}

void Indexer::Apply(Job& job) {
    progress_->FileDone();
    const std::string& path = job.file.path;
    if (job.status == B_BAD_DATA || job.status == B_BAD_TYPE) {
        if (job.status == B_BAD_DATA) {
            reporter_.Problem(path, "skipped: " + job.reason);
            ++counts_.notAudio;
        }
        // Any entry of the file's audio past goes.
        if (job.fromWatch) {
            RemovePath(path);
        } else if (job.hadEntry) {
            known_.Unmeet(known_.Find(path));  // removed after the walk
        }
        return;
    }
    if (job.status != B_OK) {
        reporter_.Problem(path, job.reason);
        ++counts_.failed;
        return;  // an old entry stays: the file is there, only unreadable now
    }
    if (job.refusal != B_OK) {
        AttributesRefused(*job.volume, path, job.refusal);
    }
    if (job.audioDamaged) {
        reporter_.Problem(path, kDamagedAudioText);
        ++counts_.damagedAudio;
    }
    for (const std::string& notice : job.notices) {
        reporter_.Notice(notice);
    }
    VolumeStore& store = job.volume->store;
    if (options_.verbose && (options_.dryRun || store.Usable() || !store.Damaged())) {
        // A file of a damaged store says nothing yet: it is read again into the new one.
        progress_->Clear();
        if (options_.dryRun || store.Usable()) {
            std::fprintf(out_, "indexed %s\n", Printable(path).c_str());
        } else {
            std::fprintf(
                out_, "not stored %s: the index store of %s cannot be written%s\n",
                Printable(path).c_str(), store.Label().c_str(),
                store.Failure() == B_OK ? "" : (" (" + StatusText(store.Failure()) + ")").c_str());
        }
    }
    if (options_.dryRun) {
        PrintDryRun(path, job.tags);
        ++counts_.stored;
        return;
    }
    if (!store.Usable()) {
        if (!store.Damaged()) {
            ++counts_.failed;  // a damaged store is built again, and the file read again
        }
        return;
    }
    StoredFile entry{path, job.file.size, job.file.modified, StoredAttributes(job.tags)};
    if (job.audioDamaged) {
        entry.attributes.push_back(DamagedAudioMark());
    }
    store.Add(std::move(entry));
    ++counts_.stored;
    if (store.Pending() >= kBatch) {
        FlushVolume(store);
    }
}

void Indexer::AttributesRefused(Volume& volume, const std::string& path, status_t status) {
    if (status == B_UNSUPPORTED || status == B_NOT_SUPPORTED) {
        volume.writeAttributes = false;
    }
    if (!volume.noticeGiven) {
        volume.noticeGiven = true;
        reporter_.Notice(volume.store.Label() + ": attributes cannot be written on " +
                         Printable(path) + " (" + StatusText(status) +
                         "); the values of such files go only into the index store, where "
                         "searches find them");
    }
}

// Brings the attributes of one file in line with its tags: a missing value is removed, an equal
// one is left and a different one is written. The names on the file are listed once at the start,
// which spares a question for each attribute.
void Indexer::WriteAttributes(Job& job, BNode& node) {
    const std::string& path = job.file.path;
    std::vector<std::string> present;
    std::vector<std::string> typed;
    node.GetAttrNames(&present, &typed);
    const auto has = [&](const char* name) {
        return std::find(present.begin(), present.end(), name) != present.end();
    };
    for (const AudioAttribute& attribute : kAudioAttributes) {
        std::string bytes;
        if (const auto* text = job.tags.Text(attribute.field);
            text != nullptr && text->has_value()) {
            bytes = **text;
        } else if (const auto* number = job.tags.Number(attribute.field);
                   number != nullptr && number->has_value()) {
            const int32 value = **number;
            bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
        } else {
            if (has(attribute.name)) {
                node.RemoveAttr(attribute.name);  // a value the tags no longer hold
            }
            continue;
        }
        if (has(attribute.name) && Holds(node, attribute, bytes, typed)) {
            continue;  // the file has this value already: writing it again costs a journal
        }
        const ssize_t written =
            node.WriteAttr(attribute.name, attribute.type, 0, bytes.data(), bytes.size());
        if (written >= 0) {
            continue;
        }
        // A negative result of WriteAttr is the status itself.
        const auto status = static_cast<status_t>(written);
        if (status == B_ATTR_TOO_LARGE) {
            if (has(attribute.name)) {
                node.RemoveAttr(attribute.name);  // never leave an older, shorter value
            }
            job.notices.push_back(Printable(path) + ": " + attribute.name + " (" +
                                  std::to_string(bytes.size()) +
                                  " bytes) is larger than the file system takes on a file; it is "
                                  "kept whole in the index store only");
            continue;
        }
        if (IsRefusal(status)) {
            // The rest of the attributes are not tried. Other errors concern one value only: they
            // leave a notice, and the loop goes on with the next attribute.
            job.refusal = status;
            return;
        }
        job.notices.push_back(Printable(path) + ": " + attribute.name +
                              " not written on the file: " + StatusText(status) +
                              "; it is kept in the index store");
    }
}

void Indexer::PrintDryRun(const std::string& path, const AudioTags& tags) {
    progress_->Clear();
    std::fprintf(out_, "%s\n", Printable(path).c_str());
    for (const AudioAttribute& attribute : kAudioAttributes) {
        if (const auto* text = tags.Text(attribute.field); text != nullptr && text->has_value()) {
            std::fprintf(out_, "  %s = %s\n", attribute.name, Shown(**text).c_str());
        } else if (const auto* number = tags.Number(attribute.field);
                   number != nullptr && number->has_value()) {
            std::fprintf(out_, "  %s = %d\n", attribute.name, **number);
        }
    }
}

void Indexer::FlushVolume(VolumeStore& store) {
    const int64 lost = store.Flush();
    counts_.stored -= lost;
    counts_.failed += lost;
}

void Indexer::Flush() {
    RunJobs();
    for (const auto& volume : volumes_) {
        FlushVolume(volume->store);
    }
}

void Indexer::PrepareQueries() {
    // By place: reading files again may meet volumes not met before.
    for (size_t i = 0; i < volumes_.size(); ++i) {
        volumes_[i]->store.PrepareQueries(
            [this](const std::vector<std::string>& paths) { ReadAgainNow(paths); });
    }
}

void Indexer::ReadAgainNow(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        IndexFile(path);
    }
    Flush();
}

void Indexer::TellMendedEntries() {
    for (const auto& volume : volumes_) {
        volume->store.TellMendedEntries();
    }
}

void Indexer::RemovePath(const std::string& path) {
    Volume* volume = VolumeFor(path);
    if (volume == nullptr || volume->store.Store() == nullptr) {
        return;
    }
    FlushVolume(volume->store);
    int64 removed = 0;
    if (volume->store.Store() == nullptr || !volume->store.RemoveTree(path, &removed)) {
        return;
    }
    counts_.removed += removed;
    if (options_.verbose && removed > 0) {
        progress_->Clear();
        std::fprintf(out_, "removed %s\n", Printable(path).c_str());
    }
}

void Indexer::RenamePath(const std::string& from, const std::string& to) {
    Volume* fromVolume = VolumeFor(from);
    Volume* toVolume = VolumeFor(to);
    if (fromVolume == nullptr || fromVolume != toVolume || fromVolume->store.Store() == nullptr) {
        RemovePath(from);
        IndexTree(to);
        return;
    }
    FlushVolume(fromVolume->store);
    if (fromVolume->store.Store() != nullptr) {
        fromVolume->store.RenameTree(from, to);
    }
    // The move itself changes no file, but what is below it may be new.
    IndexTree(to);
}

}  // namespace ostrell
