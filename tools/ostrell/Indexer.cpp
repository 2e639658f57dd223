#include "ostrell/Indexer.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "ostrell/TagReader.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/files/Xattr.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool Below(const std::string& path, const std::string& top) {
    return !top.empty() && path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
           (path[top.size()] == '/' || top == "/");
}

bool IsRefusal(status_t status) {
    return status == B_UNSUPPORTED || status == B_NOT_SUPPORTED || status == B_PERMISSION_DENIED ||
           status == B_NOT_ALLOWED || status == B_READ_ONLY_DEVICE;
}

std::string VolumeLabel(const BVolume& volume) {
    return "volume \"" + volume.Name() + "\" (" + Printable(volume.RootPath()) + ")";
}

// A value shown in a dry run: on one line, long texts cut.
std::string Shown(const std::string& text) {
    constexpr size_t kMost = 200;
    if (text.size() <= kMost) {
        return "\"" + Printable(text) + "\"";
    }
    size_t cut = kMost;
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
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 32);
}

// What a run waiting for another's writer lock says.
std::string WaitingNotice(const BVolume& volume, const std::string& holder) {
    return "another run (" + (holder.empty() ? std::string("process unknown") : Printable(holder)) +
           ") is writing the index store of " + VolumeLabel(volume) +
           "; waiting for it to finish (Ctrl-C stops this one)";
}

}  // namespace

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
      err_(err),
      progress_(progress),
      walker_(&IsAudioName),
      suspended_(std::make_unique<IndexUpdatesSuspended>()) {}

Indexer::~Indexer() {
    Flush();
}

void Indexer::Notice(const std::string& text) {
    Say("ostrell: " + text + "\n");
}

void Indexer::Problem(const std::string& path, const std::string& reason) {
    Say("ostrell: " + Printable(path) + ": " + reason + "\n");
}

void Indexer::Say(std::string line) {
    if (!started_.empty() && !applying_) {
        // Found while the batch before is being read: it comes after that batch's messages,
        // as it would had the walk waited for it.
        deferred_.push_back(std::move(line));
        return;
    }
    Print(line);
}

void Indexer::Print(const std::string& line) {
    progress_->Clear();
    std::fputs(line.c_str(), err_);
}

bool Indexer::LockStore(VolumeState& state) {
    if (options_.stopFd >= 0) {
        return LockStores({&state}) && state.lock != nullptr;
    }
    std::string holder;
    status_t status =
        IndexStore::WriterLock::Acquire(state.volume, false, options_.run, &state.lock, &holder);
    if (status == B_BUSY) {
        Notice(WaitingNotice(state.volume, holder));
        status = IndexStore::WriterLock::Acquire(state.volume, true, options_.run, &state.lock);
    }
    if (status != B_OK) {
        CannotWrite(state, status);
        return false;
    }
    return true;
}

bool Indexer::LockStores(const std::vector<VolumeState*>& states) {
    bool told = false;
    for (;;) {
        VolumeState* busy = nullptr;
        std::string holder;
        for (VolumeState* state : states) {
            const status_t status = IndexStore::WriterLock::Acquire(
                state->volume, false, options_.run, &state->lock, &holder);
            if (status == B_BUSY) {
                busy = state;
                break;
            }
            if (status != B_OK) {
                CannotWriteOnce(*state, status);
            }
        }
        if (busy == nullptr) {
            return true;
        }
        for (VolumeState* state : states) {
            state->lock.reset();
        }
        if (!told) {
            told = true;
            Notice(WaitingNotice(busy->volume, holder));
        }
        if (!PauseForLock()) {
            return false;
        }
    }
}

bool Indexer::PauseForLock() {
    pollfd stop{options_.stopFd, POLLIN, 0};
    const int ready = poll(&stop, options_.stopFd >= 0 ? 1 : 0, 200);
    if (ready > 0 && (stop.revents & (POLLIN | POLLHUP)) != 0) {
        stopped_ = true;
        return false;
    }
    return true;
}

void Indexer::CannotWriteOnce(VolumeState& state, status_t status) {
    if (status == state.failure) {
        storeFailed_ = true;
        return;
    }
    state.failure = status;
    CannotWrite(state, status);
}

void Indexer::CannotWrite(VolumeState& state, status_t status) {
    const std::string storePath = IndexStore::PathFor(state.volume);
    storeFailed_ = true;
    const std::string directory = store_paths::StoreDirectory();
    if (status == B_READ_ONLY_DEVICE || status == B_PERMISSION_DENIED || status == B_NOT_ALLOWED) {
        const bool directoryReadOnly = access(directory.c_str(), W_OK) != 0;
        if (directoryReadOnly || access(storePath.c_str(), W_OK) != 0) {
            Problem(directoryReadOnly ? directory : storePath,
                    std::string(directoryReadOnly ? "the data directory" : "the index store") +
                        " is read-only (" + StatusText(status) + "): the index store of " +
                        VolumeLabel(state.volume) +
                        " cannot be written and is left as it is; searches still answer from "
                        "what it holds");
            return;
        }
    }
    if (status == B_NOT_A_REGULAR_FILE) {
        std::string blocked = storePath;
        for (const std::string& path : {storePath, storePath + "-wal", storePath + "-shm",
                                        storePath + "-journal", storePath + ".lock"}) {
            struct stat info {};
            if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
                blocked = path;
                break;
            }
        }
        Problem(blocked,
                "not a regular file (a link, folder, pipe or device is in its place); "
                "the index store of " +
                    VolumeLabel(state.volume) +
                    " is left as it is: move it away and run ostrell again");
        return;
    }
    Problem(storePath, "cannot open the index store of " + VolumeLabel(state.volume) + ": " +
                           StatusText(status));
}

status_t Indexer::OpenStore(VolumeState& state, bool* startedAnew) {
    const std::string storePath = IndexStore::PathFor(state.volume);
    struct stat info {};
    const bool existed = lstat(storePath.c_str(), &info) == 0 && info.st_size > 0;
    status_t status = IndexStore::Open(state.volume, &state.store);
    bool fresh = !existed;
    if (status == B_BAD_INDEX_STORE) {
        std::string kept;
        status = IndexStore::KeepAside(state.volume, &kept);
        if (status == B_OK) {
            Notice("the index store of " + VolumeLabel(state.volume) + " is damaged (found on " +
                   "opening it); it is kept as " + Printable(kept) +
                   " and built again from the files");
            status = IndexStore::Open(state.volume, &state.store);
            fresh = true;
        }
    }
    if (status != B_OK) {
        state.store.reset();
        return status;
    }
    if (startedAnew != nullptr) {
        *startedAnew = fresh;
    }
    if (fresh) {
        // Readers take it for missing until this run has filled it; all it is to hold comes
        // from this reading of the tags.
        status = state.store->SetUnfinished(true);
        if (status == B_OK) {
            status = state.store->SetNote(kTagReadingNote, kTagReading);
        }
        if (status != B_OK) {
            state.store.reset();
            return status;
        }
        state.readAgain = false;
        return B_OK;
    }
    int64 reading = 1;  // a store that keeps none is from before the reading was kept
    status = state.store->GetNote(kTagReadingNote, &reading);
    if (status == B_OK && reading > kTagReading) {
        // Filled by a later ostrell: what this one stores from here on is of its own reading,
        // so that the later one reads the files again when it comes back.
        status = state.store->SetNote(kTagReadingNote, kTagReading);
        if (status != B_OK) {
            state.store.reset();
            return status;
        }
        reading = kTagReading;
    }
    state.readAgain = reading < kTagReading;
    return B_OK;
}

bool Indexer::OpenLocked(VolumeState& state, bool* fresh) {
    const status_t status = OpenStore(state, fresh);
    if (status != B_OK) {
        CannotWriteOnce(state, status);
        return false;
    }
    state.failure = B_OK;
    state.usable = true;
    EnsureIndexes(state);
    return true;
}

bool Indexer::BeginBatch() {
    std::vector<VolumeState*> released;
    for (const auto& state : volumes_) {
        if (state->released) {
            released.push_back(state.get());
        }
    }
    if (released.empty() || !LockStores(released)) {
        return false;
    }
    bool startedAnew = false;
    for (VolumeState* state : released) {
        state->released = false;
        bool fresh = false;
        if (state->lock && OpenLocked(*state, &fresh) && fresh) {
            startedAnew = true;
        }
        state->readAgain = false;  // the first pass read again what it had to
    }
    lastDirectory_.clear();
    lastVolume_ = nullptr;
    return startedAnew;
}

void Indexer::EndBatch() {
    Flush();
    for (const auto& state : volumes_) {
        // The store is closed before its lock goes: all its writes are done by then. Damage
        // found is repaired in the batch that finds it; a batch later is a new start.
        state->store.reset();
        state->damagedStore.reset();
        state->damage.clear();
        state->rebuilt = false;
        state->usable = false;
        state->pending.clear();
        state->lock.reset();
        state->released = true;
    }
    lastDirectory_.clear();
    lastVolume_ = nullptr;
    storeFailed_ = false;
    std::fflush(out_);  // the batch's lines, to a journal or a pipe as they are done
}

bool Indexer::ReadAgain(VolumeState& state) {
    if (state.readAgain && !state.readAgainTold) {
        state.readAgainTold = true;
        Notice(VolumeLabel(state.volume) +
               ": tags are read again from every file: this ostrell reads more of them than "
               "the one that filled its index store");
    }
    return state.readAgain;
}

Indexer::VolumeState* Indexer::OpenVolume(const BVolume& volume) {
    // Its notices (and any wait for its lock) come after all that was found before.
    Settle();
    auto state = std::make_unique<VolumeState>();
    state->volume = volume;
    state->writeAttributes = volume.KnowsAttr() && !volume.IsReadOnly();
    const std::string storePath = IndexStore::PathFor(volume);
    if (options_.dryRun) {
        // A dry run creates nothing and writes nothing: it reads the store as it is.
        int64 reading = 1;
        if (IndexStore::OpenExisting(volume, &state->store) != B_OK) {
            state->store.reset();
        } else if (const status_t status = state->store->GetNote(kTagReadingNote, &reading);
                   status == B_OK || status == B_ENTRY_NOT_FOUND) {
            state->readAgain = reading < kTagReading;
        }
        volumes_.push_back(std::move(state));
        return volumes_.back().get();
    }
    if (LockStore(*state)) {
        OpenLocked(*state);
    }
    if (!state->writeAttributes) {
        state->noticeGiven = true;
        Notice(VolumeLabel(volume) +
               (volume.IsReadOnly() ? " is read-only" : " takes no attributes on its files") +
               ": the values go only into its index store, where searches find them");
    }
    volumes_.push_back(std::move(state));
    return volumes_.back().get();
}

bool Indexer::Damaged(VolumeState& state, status_t status, const std::string& found) {
    if (status != B_BAD_INDEX_STORE || options_.dryRun) {
        return false;
    }
    if (state.store) {
        state.damagedStore = std::move(state.store);
        state.damage = found;
        if (state.rebuilt) {
            Problem(IndexStore::PathFor(state.volume),
                    "the index store built again in this run is damaged too (found on " + found +
                        "); it is left as it is: " + StatusText(status));
        }
    }
    state.usable = false;
    state.pending.clear();
    return true;
}

bool Indexer::RepairDamaged() {
    bool any = false;
    for (const auto& state : volumes_) {
        if (!state->damagedStore || state->rebuilt) {
            continue;
        }
        any = true;
        state->rebuilt = true;
        state->damagedStore.reset();
        state->damagedEntries.clear();  // all of it is read again
        std::string kept;
        status_t status = IndexStore::KeepAside(state->volume, &kept);
        if (status == B_OK) {
            Notice("the index store of " + VolumeLabel(state->volume) + " is damaged (found on " +
                   state->damage + "); it is kept as " + Printable(kept) +
                   " and built again from the files");
            status = OpenStore(*state);
        }
        if (status != B_OK) {
            CannotWrite(*state, status);
            continue;
        }
        state->usable = true;
        EnsureIndexes(*state);
    }
    if (any) {
        lastDirectory_.clear();
        lastVolume_ = nullptr;
    }
    return any;
}

bool Indexer::HadFailures() const {
    if (counts_.failed > 0 || storeFailed_) {
        return true;
    }
    return std::any_of(volumes_.begin(), volumes_.end(),
                       [](const auto& state) { return state->damagedStore != nullptr; });
}

void Indexer::MarkFinished() {
    if (options_.dryRun) {
        return;
    }
    for (const auto& state : volumes_) {
        if (storeFailed_ || state->damagedStore) {
            continue;  // stays unfinished: the next run goes on with it
        }
        bool unfinished = false;
        if (state->store && state->store->Unfinished(&unfinished) == B_OK && unfinished) {
            const status_t status = state->store->SetUnfinished(false);
            if (!Damaged(*state, status, "finishing it") && status != B_OK) {
                Problem(IndexStore::PathFor(state->volume),
                        "cannot mark the index store finished: " + StatusText(status));
                storeFailed_ = true;
            }
        }
        if (state->readAgain) {
            NoteReading(*state);
        }
    }
    // Once a run: from here on (a watch goes on) unchanged files are skipped.
    for (const auto& state : volumes_) {
        state->readAgain = false;
    }
    readAgainRoots_.clear();
}

void Indexer::NoteReading(VolumeState& state) {
    if (HadFailures() || !state.usable || !state.store) {
        return;  // a file not read again, or not stored: the next run reads them all again
    }
    // Only when every entry of the store lies in a tree this run walked whole: a run over
    // some folders of the volume leaves the entries of others as an earlier reading made them.
    int64 outside = 0;
    std::string example;
    const status_t status =
        state.store->ListFiles(state.volume.RootPath(), [&](const std::string& path, int64, int64) {
            const bool walked = std::any_of(
                readAgainRoots_.begin(), readAgainRoots_.end(),
                [&](const std::string& root) { return path == root || Below(path, root); });
            if (!walked && outside++ == 0) {
                example = path;
            }
        });
    if (Damaged(state, status, "listing its entries")) {
        return;
    }
    if (status != B_OK) {
        return;  // read again next time
    }
    if (outside > 0) {
        Notice(VolumeLabel(state.volume) + ": " + std::to_string(outside) +
               (outside == 1 ? " file of its index store lies" : " files of its index store lie") +
               " outside the folders indexed now (" + Printable(example) +
               "); until a run takes them too, every run reads all its files again");
        return;
    }
    const status_t noted = state.store->SetNote(kTagReadingNote, kTagReading);
    if (!Damaged(state, noted, "finishing it") && noted != B_OK) {
        Notice(IndexStore::PathFor(state.volume) +
               ": the next run reads every file again: " + StatusText(noted));
    }
}

void Indexer::EnsureIndexes(VolumeState& state) {
    if (options_.dryRun) {
        return;
    }
    for (const AudioAttribute& attribute : kAudioAttributes) {
        if (!state.store) {
            return;
        }
        index_info info;
        status_t status = state.store->StatIndex(attribute.name, &info);
        if (Damaged(state, status, "reading its catalogue")) {
            return;
        }
        if (status == B_OK && info.type == attribute.type) {
            continue;
        }
        if (status == B_OK) {
            // The stored values are kept; only the catalogue's type changes.
            Notice(VolumeLabel(state.volume) + ": the index " + attribute.name +
                   " had the wrong type; it is made again with the right one");
            state.store->RemoveIndex(attribute.name);
        }
        status = state.store->CreateIndex(attribute.name, attribute.type);
        if (Damaged(state, status, "adding an index")) {
            return;
        }
        if (status != B_OK && status != B_FILE_EXISTS) {
            Problem(IndexStore::PathFor(state.volume), std::string("cannot create the index ") +
                                                           attribute.name + ": " +
                                                           StatusText(status));
            storeFailed_ = true;
        }
    }
}

Indexer::VolumeState* Indexer::VolumeFor(const std::string& path) {
    const std::string directory = ParentOf(path);
    if (directory == lastDirectory_ && lastVolume_ != nullptr) {
        return lastVolume_;
    }
    BVolume volume;
    if (VolumeOfPath(directory.c_str(), &volume) != B_OK) {
        return nullptr;
    }
    VolumeState* found = nullptr;
    for (const auto& state : volumes_) {
        if (state->volume.Device() == volume.Device()) {
            found = state.get();
            break;
        }
    }
    if (found == nullptr) {
        found = OpenVolume(volume);
    } else if (found->released) {
        Settle();
        found->released = false;  // met outside a batch
        if (LockStore(*found)) {
            OpenLocked(*found);
        }
        found->readAgain = false;
    }
    lastDirectory_ = directory;
    lastVolume_ = found;
    return found;
}

void Indexer::LoadKnown(VolumeState& state, const std::string& root) {
    known_.Clear(root);
    if (!state.store) {
        return;
    }
    int64 damaged = 0;
    const status_t status = state.store->ListFiles(
        root,
        [this, &state](const std::string& path, int64 size, int64 modified) {
            if (size == -1 && modified == -1) {
                state.damagedEntries.insert(path);
            }
            known_.Add(path, KnownFiles::Known{modified, off_t(size)});
        },
        &damaged);
    known_.Finish();
    if (status != B_OK) {
        known_.Clear();  // nothing of a listing that failed is trusted
    }
    if (Damaged(state, status, "listing its entries")) {
        return;
    }
    if (status != B_OK) {
        Problem(IndexStore::PathFor(state.volume),
                "cannot read the index store: " + StatusText(status));
        storeFailed_ = true;
        return;
    }
}

bool Indexer::IndexTree(const std::string& path) {
    std::string reason;
    const std::string root = RealPath(path, &reason);
    known_.Clear();
    if (!root.empty()) {
        VolumeState* state = VolumeFor(root + "/.");
        if (state == nullptr) {
            Problem(path, "not on any volume (see VESKAL_VOLUMES)");
            ++counts_.failed;
            return false;
        }
        LoadKnown(*state, root);
    }
    currentRoot_ = root;
    const bool walked = walker_.Walk(path, *this);
    RunJobs();
    if (walked) {
        RemoveVanished(root);
        if (std::any_of(volumes_.begin(), volumes_.end(),
                        [](const auto& state) { return state->readAgain; })) {
            readAgainRoots_.push_back(root);
        }
    }
    known_.Clear();
    currentRoot_.clear();
    return walked;
}

void Indexer::RemoveVanished(const std::string& root) {
    if (known_.AllMet()) {
        return;
    }
    const std::vector<std::string> gone = known_.Unmet();
    VolumeState* state = VolumeFor(root + "/.");
    if (state == nullptr || !state->store) {
        return;
    }
    if (options_.dryRun) {
        for (const std::string& file : gone) {
            std::fprintf(out_, "remove %s\n", Printable(file).c_str());
        }
        counts_.removed += int64(gone.size());
        return;
    }
    FlushVolume(*state);
    if (!state->store) {
        return;
    }
    IndexStore::Transaction transaction(*state->store);
    status_t status = transaction.InitCheck();
    int64 removed = 0;
    for (size_t i = 0; status == B_OK && i < gone.size(); ++i) {
        // The file's entry alone: a file that became a folder has its new entries below it.
        status = state->store->RemoveFile(gone[i]);
        if (status == B_OK) {
            ++removed;
        } else if (status == B_ENTRY_NOT_FOUND) {
            status = B_OK;  // another process removed it meanwhile
        }
    }
    if (status == B_OK) {
        status = transaction.Commit();
    }
    if (Damaged(*state, status, "removing entries")) {
        return;
    }
    if (status != B_OK) {
        Problem(IndexStore::PathFor(state->volume),
                "cannot remove the entries of vanished files: " + StatusText(status));
        storeFailed_ = true;
        return;
    }
    counts_.removed += removed;
}

void Indexer::EnteringDirectory(const std::string& path) {
    progress_->Folder(path);
}

void Indexer::WalkProblem(const std::string& path, const std::string& reason) {
    Problem(path, reason);
    ++counts_.failed;
}

void Indexer::FoundRegularFile(const FoundFile& file) {
    const bool hadEntry = known_.Unmet(known_.Find(file.path));
    if (Prepare(file, false, hadEntry) && jobs_.size() >= kParallelBatch) {
        StartJobs();
    }
}

void Indexer::IndexFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsAudioName(path)) {
        return;
    }
    known_.Clear();
    Prepare({path, st.st_dev, st.st_ino, int64{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
             st.st_size},
            true, false);
    RunJobs();
}

bool Indexer::Prepare(const FoundFile& file, bool force, bool hadEntry) {
    if (stopped_) {
        return false;  // the run ends: nothing more is read
    }
    VolumeState* state = VolumeFor(file.path);
    if (state == nullptr) {
        progress_->FileDone();
        Problem(file.path, "not on any volume (see VESKAL_VOLUMES)");
        ++counts_.failed;
        return false;
    }
    if (const size_t place = known_.Find(file.path); known_.Unmet(place)) {
        const KnownFiles::Known& stored = known_.At(place);
        const bool same = stored.modified == file.modified && stored.size == file.size;
        known_.Meet(place);
        if (same && !force && !ReadAgain(*state)) {
            progress_->FileDone();
            ++counts_.unchanged;
            return false;
        }
    } else if (!force && state->store && !Below(file.path, currentRoot_)) {
        // Reached through a link from outside the walked tree: its entry was not listed.
        StoredFile stored;
        const status_t found = state->store->GetFile(file.path, &stored);
        Damaged(*state, found, "reading an entry");
        if (state->readAgain) {
            readAgainRoots_.push_back(file.path);  // read again in this run, outside the tree
        }
        if (found == B_OK && stored.modified == file.modified && stored.size == file.size &&
            !ReadAgain(*state)) {
            progress_->FileDone();
            ++counts_.unchanged;
            return false;
        }
    }
    Job job;
    job.file = file;
    job.state = state;
    job.writeAttributes = state->writeAttributes && !options_.dryRun;
    job.hadEntry = hadEntry;
    job.fromWatch = force;
    jobs_.push_back(std::move(job));
    return true;
}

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
    Apply(done);
}

void Indexer::Apply(std::vector<Job>& done) {
    // The lines held back were said after these jobs were gathered, and come after theirs.
    std::vector<std::string> deferred;
    deferred.swap(deferred_);
    applying_ = true;
    for (Job& job : done) {
        Apply(job);
    }
    applying_ = false;
    for (const std::string& line : deferred) {
        Print(line);
    }
}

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
    jobs.swap(jobs_);
    for (Job& job : jobs) {
        Apply(job);
    }
}

void Indexer::Work(Job& job) {
    int fd = -1;
    job.status =
        ReadTags(job.file.path, &job.tags, &job.reason, job.writeAttributes ? &fd : nullptr);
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
            Problem(path, "skipped: " + job.reason);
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
        Problem(path, job.reason);
        ++counts_.failed;
        return;  // an old entry stays: the file is there, only unreadable now
    }
    if (job.refusal != B_OK) {
        AttributesRefused(*job.state, path, job.refusal);
    }
    for (const std::string& notice : job.notices) {
        Notice(notice);
    }
    VolumeState& state = *job.state;
    if (options_.verbose && (options_.dryRun || state.usable || !state.damagedStore)) {
        // A file of a damaged store says nothing yet: it is read again into the new one.
        progress_->Clear();
        if (options_.dryRun || state.usable) {
            std::fprintf(out_, "indexed %s\n", Printable(path).c_str());
        } else {
            std::fprintf(
                out_, "not stored %s: the index store of %s cannot be written%s\n",
                Printable(path).c_str(), VolumeLabel(state.volume).c_str(),
                state.failure == B_OK ? "" : (" (" + StatusText(state.failure) + ")").c_str());
        }
    }
    if (options_.dryRun) {
        PrintDryRun(path, job.tags);
        ++counts_.stored;
        return;
    }
    if (!state.usable) {
        if (!state.damagedStore) {
            ++counts_.failed;  // a damaged store is built again, and the file read again
        }
        return;
    }
    state.pending.push_back({path, job.file.size, job.file.modified, StoredAttributes(job.tags)});
    ++counts_.stored;
    if (state.pending.size() >= kBatch) {
        FlushVolume(state);
    }
}

void Indexer::AttributesRefused(VolumeState& state, const std::string& path, status_t status) {
    if (status == B_UNSUPPORTED || status == B_NOT_SUPPORTED) {
        state.writeAttributes = false;
    }
    if (!state.noticeGiven) {
        state.noticeGiven = true;
        Notice(VolumeLabel(state.volume) + ": attributes cannot be written on " + Printable(path) +
               " (" + StatusText(status) +
               "); the values of such files go only into the index store, where searches find "
               "them");
    }
}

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

void Indexer::FlushVolume(VolumeState& state) {
    if (state.pending.empty() || !state.store) {
        state.pending.clear();
        return;
    }
    const status_t status = state.store->PutFiles(state.pending);
    if (Damaged(state, status, "storing values")) {
        return;
    }
    if (status != B_OK) {
        Problem(IndexStore::PathFor(state.volume), "cannot store the values of " +
                                                       std::to_string(state.pending.size()) +
                                                       " files: " + StatusText(status));
        storeFailed_ = true;
        counts_.stored -= int64(state.pending.size());
        counts_.failed += int64(state.pending.size());
    }
    state.pending.clear();
}

void Indexer::Flush() {
    RunJobs();
    for (const auto& state : volumes_) {
        FlushVolume(*state);
    }
}

void Indexer::PrepareQueries() {
    if (options_.dryRun) {
        return;
    }
    for (size_t i = 0; i < volumes_.size(); ++i) {
        VolumeState* state = volumes_[i].get();
        if (!state->store) {
            continue;
        }
        status_t status = snapshot_cache::PrepareQueries(*state->store);
        if (status == B_BAD_INDEX_STORE && MendEntries(*state)) {
            status = snapshot_cache::PrepareQueries(*state->store);
        }
        if (Damaged(*state, status, "building what searches read")) {
            continue;
        }
        if (status == B_IS_A_DIRECTORY) {
            Notice(IndexStore::PathFor(state->volume) +
                   ".snapshot: a folder is in the place of the saved image of the index store "
                   "of " +
                   VolumeLabel(state->volume) +
                   ", so every search reads the store itself and takes longer: move it away");
        } else if (status != B_OK) {
            Notice(IndexStore::PathFor(state->volume) +
                   ": the next search will take longer: " + StatusText(status));
        }
    }
}

void Indexer::TellMendedEntries() {
    for (const auto& state : volumes_) {
        const size_t damaged = state->damagedEntries.size();
        if (damaged == 0) {
            continue;
        }
        state->damagedEntries.clear();
        Notice("the index store of " + VolumeLabel(state->volume) + " has " +
               std::to_string(damaged) + (damaged == 1 ? " damaged entry" : " damaged entries") +
               "; " + (damaged == 1 ? "its file is" : "their files are") + " read again");
    }
}

bool Indexer::MendEntries(VolumeState& state) {
    // Damaged entries of files outside the trees of this run: their files are read again now,
    // rather than the whole store built again from this run's trees alone.
    std::vector<StoredFile> files;
    int64 damaged = 0;
    if (state.store->ListFiles(state.volume.RootPath(), &files, &damaged) != B_OK || damaged == 0) {
        return false;
    }
    std::vector<std::string> paths;
    for (const StoredFile& file : files) {
        if (file.modified == -1 && file.size == -1) {
            paths.push_back(file.path);
            state.damagedEntries.insert(file.path);
        }
    }
    for (const std::string& path : paths) {
        // The entry goes first: a file that cannot be read now keeps no damaged one.
        const status_t status = state.store->RemoveFile(path);
        if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
            return false;
        }
    }
    for (const std::string& path : paths) {
        IndexFile(path);
    }
    Flush();
    return state.store != nullptr;
}

void Indexer::RemovePath(const std::string& path) {
    VolumeState* state = VolumeFor(path);
    if (state == nullptr || !state->store) {
        return;
    }
    FlushVolume(*state);
    int64 removed = 0;
    const status_t status = state->store->RemoveTree(path, &removed);
    if (Damaged(*state, status, "removing entries")) {
        return;
    }
    if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
        Problem(path, "cannot remove from the index store: " + StatusText(status));
        storeFailed_ = true;
        return;
    }
    counts_.removed += removed;
    if (options_.verbose && removed > 0) {
        progress_->Clear();
        std::fprintf(out_, "removed %s\n", Printable(path).c_str());
    }
}

void Indexer::RenamePath(const std::string& from, const std::string& to) {
    VolumeState* fromState = VolumeFor(from);
    VolumeState* toState = VolumeFor(to);
    if (fromState == nullptr || fromState != toState || !fromState->store) {
        RemovePath(from);
        IndexTree(to);
        return;
    }
    FlushVolume(*fromState);
    const status_t status = fromState->store->RenameTree(from, to);
    if (Damaged(*fromState, status, "moving entries")) {
        return;
    }
    if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
        Problem(to, "cannot move the entries in the index store: " + StatusText(status));
        storeFailed_ = true;
    }
    // The move itself changes no file, but what is below it may be new.
    IndexTree(to);
}

}  // namespace ostrell
