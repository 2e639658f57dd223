/*
 * Holds the index store of one volume through a run, from taking the writer lock to putting a
 * rebuilt store in place or giving it up. Take, or LockAll followed by OpenLocked, leads to Open,
 * which accepts the store that is there or starts one anew. Methods that read or change entries
 * pass their status to FoundDamage first; damage sets the store aside, leaves store_ null and
 * waits for RepairDamaged to begin a rebuild. Fail and CannotWrite set failed_, and Finish puts a
 * rebuild in place only while that is unset. Release closes the store before its lock and clears
 * the state for another round.
 */
#include "ostrell/VolumeStore.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "ostrell/AudioTags.h"
#include "ostrell/TagReader.h"
#include "ostrell/TreeWalker.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/storage/query/SnapshotCache.h"
#include "platform/storage/store/StoreCache.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {
namespace {

// What a run waiting for another's writer lock says.
std::string WaitingNotice(const BVolume& volume, const std::string& holder) {
    // Without a holder, all that is known is that some process holds the lock.
    return (holder.empty() ? std::string("another process")
                           : "another run (" + Printable(holder) + ")") +
           " is writing the index store of " + VolumeLabel(volume) +
           "; waiting for it to finish (Ctrl-C stops this one)";
}

// A file's size as the messages give it ("gone" when it is not there).
std::string SizeOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return "gone";
    }
    char text[32];
    const double size = double(info.st_size);
    // From 1,048,576 bytes up the size is in MB with one decimal, so 1,572,864 bytes give "1.5
    // MB"; below that it is in whole KB, so 2,048 bytes give "2 KB" and 100 bytes round to "0 KB".
    if (size >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MB", size / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.0f KB", size / 1024.0);
    }
    return text;
}

}  // namespace

std::string VolumeLabel(const BVolume& volume) {
    return "volume \"" + volume.Name() + "\" (" + Printable(volume.RootPath()) + ")";
}

VolumeStore::VolumeStore(BVolume volume, const Options& options, Reporter* reporter)
    : volume_(std::move(volume)), options_(options), reporter_(reporter) {}

// rebuilding_ is still set here only when neither Finish nor AbandonRebuild ended the rebuild. The
// store is closed before its files are removed, and lock_, being a member, is released only after
// this body, so the removal still happens under the writer lock.
VolumeStore::~VolumeStore() {
    if (rebuilding_) {
        // A run stopped before it finished: the damaged store answers as before.
        store_.reset();
        IndexStore::RemoveRebuild(volume_);
    }
}

// Returns whether there is a store to work with. *stopped is written only when the wait for the
// lock was broken off, so the caller has to set it to false beforehand.
bool VolumeStore::Take(bool* stopped) {
    if (options_.dryRun) {
        // A dry run takes no lock and opens only a store that exists already. The 1 stands when
        // the store keeps no note of its reading, which B_ENTRY_NOT_FOUND reports; were
        // kTagReading 3, such a store would give 1 < 3 and have its tags read again.
        int64 reading = 1;
        if (IndexStore::OpenExisting(volume_, &store_) != B_OK) {
            store_.reset();
        } else if (const status_t status = store_->GetNote(kTagReadingNote, &reading);
                   status == B_OK || status == B_ENTRY_NOT_FOUND) {
            readAgain_ = reading < kTagReading;
        }
        return store_ != nullptr;
    }
    return Lock(stopped) && OpenLocked();
}

bool VolumeStore::Lock(bool* stopped) {
    // With a descriptor to stop on, the wait has to be LockAll's polling, since the blocking
    // Acquire below never looks at stopFd. LockAll also returns true when the lock failed for
    // another reason than being busy, so lock_ itself tells whether it was obtained.
    if (options_.stopFd >= 0) {
        if (!LockAll({this})) {
            *stopped = true;
            return false;
        }
        return lock_ != nullptr;
    }
    std::string holder;
    // The first try does not wait, so that the notice about the other run is shown before the
    // second one blocks.
    status_t status =
        IndexStore::WriterLock::Acquire(volume_, false, options_.run, &lock_, &holder);
    if (status == B_BUSY) {
        reporter_->Notice(WaitingNotice(volume_, holder));
        status = IndexStore::WriterLock::Acquire(volume_, true, options_.run, &lock_);
    }
    if (status != B_OK) {
        CannotWrite(status);
        return false;
    }
    return true;
}

// Takes the writer locks of the stores together or, while one is busy, holds none of them: two
// runs that each held one lock and waited for the other's would never end. False means stopped,
// with no lock held. True means only that none was busy; a store whose lock failed otherwise has
// been reported and is left with a null lock_.
bool VolumeStore::LockAll(const std::vector<VolumeStore*>& stores) {
    bool told = false;
    for (;;) {
        VolumeStore* busy = nullptr;
        std::string holder;
        for (VolumeStore* store : stores) {
            const status_t status = IndexStore::WriterLock::Acquire(
                store->volume_, false, store->options_.run, &store->lock_, &holder);
            if (status == B_BUSY) {
                busy = store;
                break;
            }
            if (status != B_OK) {
                // A store that cannot be locked for another reason than B_BUSY does not hold up
                // the others. It is tried again in each round, hence the variant that reports the
                // same status once.
                store->CannotWriteOnce(status);
            }
        }
        if (busy == nullptr) {
            return true;
        }
        // The locks taken earlier in this round go back before the pause. With stores A, B and C
        // and B busy, A's lock is released here and C's was never tried.
        for (VolumeStore* store : stores) {
            store->lock_.reset();
        }
        if (!told) {
            told = true;
            busy->reporter_->Notice(WaitingNotice(busy->volume_, holder));
        }
        if (!busy->PauseForLock()) {
            return false;
        }
    }
}

// Waits up to 200 ms and returns false when the run is to stop: the descriptor became readable or
// its other end was closed. Without a descriptor poll watches nothing and is a plain sleep. An
// interrupted poll (-1) counts as going on, and LockAll then tries the locks again.
bool VolumeStore::PauseForLock() const {
    pollfd stop{options_.stopFd, POLLIN, 0};
    const int ready = poll(&stop, options_.stopFd >= 0 ? 1 : 0, 200);
    return !(ready > 0 && (stop.revents & (POLLIN | POLLHUP)) != 0);
}

// LockAll may meet the same failure every 200 ms; failure_ remembers the last status told, so only
// a different one is reported. failed_ is set either way, and OpenLocked clears failure_ once the
// store opens.
void VolumeStore::CannotWriteOnce(status_t status) {
    if (status == failure_) {
        failed_ = true;
        return;
    }
    failure_ = status;
    CannotWrite(status);
}

// Finds the message that fits the status best: a directory or store that cannot be written,
// something else in the place of one of the store's files, or else the bare status text.
void VolumeStore::CannotWrite(status_t status) {
    const std::string storePath = Path();
    failed_ = true;
    const std::string directory = store_paths::StoreDirectory();
    if (status == B_READ_ONLY_DEVICE || status == B_PERMISSION_DENIED || status == B_NOT_ALLOWED) {
        // SQLite's answer need not be why: the directory's own answer is.
        const bool directoryReadOnly = access(directory.c_str(), W_OK) != 0;
        // errno belongs to whichever access call failed last: when the directory is read-only the
        // second call is skipped, so its errno is still there to read. If both can be written, the
        // status had another cause and the general message below is used.
        const status_t why = directoryReadOnly || access(storePath.c_str(), W_OK) != 0
                                 ? StatusFromErrno(errno)
                                 : B_OK;
        if (why != B_OK) {
            reporter_->Problem(
                directoryReadOnly ? directory : storePath,
                std::string(directoryReadOnly ? "the data directory" : "the index store") +
                    " is read-only (" + StatusText(why) + "): the index store of " + Label() +
                    " cannot be written and is left as it is; " + WhatSearchesRead());
            return;
        }
    }
    if (status == B_NOT_A_REGULAR_FILE) {
        // The status does not say which file is in the way, so the store, SQLite's companion files
        // and the lock are looked at in turn. lstat is used so that a link is seen as a link; the
        // store's own path is named when none of them stands out.
        std::string blocked = storePath;
        for (const std::string& path : {storePath, storePath + "-wal", storePath + "-shm",
                                        storePath + "-journal", storePath + ".lock"}) {
            struct stat info {};
            if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
                blocked = path;
                break;
            }
        }
        reporter_->Problem(blocked,
                           "not a regular file (a link, folder, pipe or device is in its place); "
                           "the index store of " +
                               Label() + " is left as it is: move it away and run ostrell again");
        return;
    }
    reporter_->Problem(storePath,
                       "cannot open the index store of " + Label() + ": " + StatusText(status));
}

// Opens a reader of its own rather than using store_, which may be null or a half-filled rebuild,
// so the answer describes the store that OpenExisting finds.
std::string VolumeStore::WhatSearchesRead() const {
    std::unique_ptr<IndexStore> reader;
    status_t status = IndexStore::OpenExisting(volume_, &reader);
    int64 files = 0;
    if (status == B_OK) {
        status = reader->CountFiles(&files);
    }
    if (status == B_OK) {
        return "searches still answer from the " + std::to_string(files) +
               (files == 1 ? " file" : " files") + " it holds";
    }
    if (status == B_ENTRY_NOT_FOUND) {
        return "it holds nothing yet that searches could answer from";
    }
    return "searches cannot read it either (" + StatusText(status) + ")";
}

void VolumeStore::Fail(const std::string& path, const std::string& reason) {
    reporter_->Problem(path, reason);
    failed_ = true;
}

// Opens the store for writing and settles readAgain_. On failure store_ is null, but rebuilding_
// may stay set when a rebuild could not be begun, so that Finish or Release still reports it
// through AbandonRebuild.
status_t VolumeStore::Open(bool* startedAnew) {
    const std::string storePath = Path();
    struct stat info {};
    // This has to be looked at before IndexStore::Open, after which a file may exist in any case.
    // An empty file counts as no store.
    const bool existed = lstat(storePath.c_str(), &info) == 0 && info.st_size > 0;
    status_t status = IndexStore::Open(volume_, &store_);
    bool fresh = !existed;
    if (status == B_BAD_INDEX_STORE) {
        status = StartRebuild("opening it");
        fresh = true;
    }
    if (status != B_OK) {
        store_.reset();
        return status;
    }
    if (startedAnew != nullptr) {
        *startedAnew = fresh;
    }
    if (fresh) {
        return StartAnew();
    }
    int64 reading = 1;  // a store that keeps none is from before the reading was kept
    status = store_->GetNote(kTagReadingNote, &reading);
    if (status == B_OK && reading > kTagReading) {
        // Filled by a later ostrell: what this one stores from here on is of its own reading,
        // so that the later one reads the files again when it comes back.
        status = store_->SetNote(kTagReadingNote, kTagReading);
        if (status != B_OK) {
            store_.reset();
            return status;
        }
        reading = kTagReading;
    }
    // An older reading leaves the note as it is: NoteReading raises it only after a run that read
    // everything again, so a run that breaks off is repeated by the next one.
    readAgain_ = reading < kTagReading;
    return B_OK;
}

status_t VolumeStore::StartAnew() {
    // Readers take it for missing until this run has filled it; all it is to hold comes from
    // this reading of the tags.
    status_t status = store_->SetUnfinished(true);
    if (status == B_OK) {
        status = store_->SetNote(kTagReadingNote, kTagReading);
    }
    if (status != B_OK) {
        store_.reset();
        return status;
    }
    readAgain_ = false;
    return B_OK;
}

status_t VolumeStore::StartRebuild(const std::string& found) {
    // The damaged store stays where searches read it (and its image) until the new one is
    // complete: a run that cannot complete it (a full disk) leaves searches as they were.
    rebuilding_ = true;  // one that cannot even be begun is said so too
    rebuildFound_ = found;
    return IndexStore::OpenRebuild(volume_, &store_);
}

// Gives up a rebuild and removes its files, leaving the damaged store in place; it does nothing
// when no rebuild is under way. Clearing rebuilding_ first makes a second call, or the destructor,
// skip it. The size in the message is that of the damaged store, as a measure of the room a new
// one takes.
void VolumeStore::AbandonRebuild() {
    if (!rebuilding_) {
        return;
    }
    rebuilding_ = false;
    store_.reset();
    IndexStore::RemoveRebuild(volume_);
    reporter_->Problem(Path(), "the index store of " + Label() + " is damaged (found on " +
                                   rebuildFound_ +
                                   ") and could not be built again from the files; the damaged "
                                   "one (" +
                                   SizeOf(Path()) +
                                   ") stays in its place, and searches answer from it as "
                                   "before; a new one needs about as much room again: free "
                                   "that and run ostrell again");
}

// Needs the writer lock to be held already. True means the store opened; EnsureIndexes may still
// have found damage in it, in which case usable_ is false again and RepairDamaged is due.
bool VolumeStore::OpenLocked(bool* fresh) {
    const status_t status = Open(fresh);
    if (status != B_OK) {
        CannotWriteOnce(status);
        return false;
    }
    failure_ = B_OK;
    // Set before EnsureIndexes, because FoundDamage clears it there; set afterwards, it would
    // declare a damaged store usable.
    usable_ = true;
    EnsureIndexes();
    return true;
}

// A rebuild that Finish has not put in place is given up first, while the lock still keeps other
// writers out. The rest returns to the state before Take, so damage or a failure of this round
// does not count in a later one.
void VolumeStore::Release() {
    AbandonRebuild();
    // The store is closed before its lock goes: all its writes are done by then.
    store_.reset();
    damagedStore_.reset();
    damage_.clear();
    rebuilt_ = false;
    usable_ = false;
    pending_.clear();
    lock_.reset();
    released_ = true;
    failed_ = false;
}

// Tells whether files are to be read even if their entries look current; the notice is given at
// the first such question only, since this may be asked many times.
bool VolumeStore::ReadAgain() {
    if (readAgain_ && !readAgainTold_) {
        readAgainTold_ = true;
        reporter_->Notice(Label() +
                          ": tags are read again from every file: this ostrell reads more of "
                          "them than the one that filled its index store");
    }
    return readAgain_;
}

// Returns true when the status means damage, and the caller then drops what it was doing without
// reporting it as a failure. In a dry run it returns false, so damage is handled like any other
// error there.
bool VolumeStore::FoundDamage(status_t status, const std::string& found) {
    if (status != B_BAD_INDEX_STORE || options_.dryRun) {
        return false;
    }
    if (store_) {
        // The store is moved aside and not closed, because a caller may still have an object that
        // refers to it, such as the Transaction in RemoveFiles. With store_ null, a further report
        // of damage changes neither damage_ nor the message.
        damagedStore_ = std::move(store_);
        damage_ = found;
        if (rebuilt_) {
            reporter_->Problem(Path(),
                               "the index store built again in this run is damaged too (found "
                               "on " +
                                   found + "); it is left as it is: " + StatusText(status));
        }
    }
    usable_ = false;
    pending_.clear();
    return true;
}

// Starts the rebuild that FoundDamage asked for, at most once until Release. True means that the
// store was replaced or that this was tried and failed; usable_ tells which. After a success the
// store is empty and the caller has to read the files again.
bool VolumeStore::RepairDamaged() {
    if (!damagedStore_ || rebuilt_) {
        return false;
    }
    rebuilt_ = true;
    damagedStore_.reset();
    damagedEntries_.clear();  // all of it is read again
    status_t status = StartRebuild(damage_);
    if (status == B_OK) {
        status = StartAnew();
    }
    if (status != B_OK) {
        store_.reset();
        CannotWrite(status);
        AbandonRebuild();
        return true;
    }
    usable_ = true;
    EnsureIndexes();
    return true;
}

// Ends the work on the store: takes off the unfinished mark, then puts a rebuild in the place of
// the damaged store or gives it up.
void VolumeStore::Finish() {
    bool unfinished = false;
    // The mark goes before Replace, since a store put in place with it would be taken for missing
    // by readers. If taking it off finds damage, store_ is null afterwards and the check below
    // gives up the rebuild.
    if (store_ && store_->Unfinished(&unfinished) == B_OK && unfinished) {
        const status_t status = store_->SetUnfinished(false);
        if (!FoundDamage(status, "finishing it") && status != B_OK) {
            Fail(Path(), "cannot mark the index store finished: " + StatusText(status));
        }
    }
    // One failure on this volume is enough to keep the damaged store: a rebuild that lacks values
    // would otherwise take the place of one that may hold them. Without a rebuild AbandonRebuild
    // returns at once.
    if (!rebuilding_ || !store_ || failed_) {
        AbandonRebuild();
        return;
    }
    // Cleared before Replace, so that Release and the destructor do not remove as unfinished what
    // has by then become the store. If Replace fails, the rebuild is removed right here instead.
    rebuilding_ = false;
    std::string kept;
    const status_t status = IndexStore::Replace(volume_, &store_, &kept);
    if (status != B_OK) {
        store_.reset();
        IndexStore::RemoveRebuild(volume_);
        usable_ = false;
        Fail(Path(), "cannot put the index store built again in place of the damaged one: " +
                         StatusText(status));
        return;
    }
    const std::string damaged =
        "the index store of " + Label() + " is damaged (found on " + rebuildFound_ + "); ";
    if (kept.empty()) {
        reporter_->Notice(damaged + "it is gone, and built again from the files");
        return;
    }
    reporter_->Notice(damaged + "it is kept as " + Printable(kept) + " (" + SizeOf(kept) +
                      ") and built again from the files");
}

// Records that the whole store now holds values of this reading of the tags, which ends the
// reading again in later runs. readAgain tells for a path whether this run covered it.
void VolumeStore::NoteReading(bool runFailed,
                              const std::function<bool(const std::string&)>& readAgain) {
    if (runFailed || !usable_ || !store_) {
        return;  // a file not read again, or not stored: the next run reads them all again
    }
    // Only when every entry of the store lies in a tree this run walked whole: a run over
    // some folders of the volume leaves the entries of others as an earlier reading made them.
    int64 outside = 0;
    std::string example;
    const status_t status =
        store_->ListFiles(volume_.RootPath(), [&](const std::string& path, int64, int64) {
            // Counts the entries this run did not cover and keeps the first as the example. With
            // entries a covered, b and c not, outside ends at 2 and example is b.
            if (!readAgain(path) && outside++ == 0) {
                example = path;
            }
        });
    if (FoundDamage(status, "listing its entries")) {
        return;
    }
    if (status != B_OK) {
        return;  // read again next time
    }
    if (outside > 0) {
        reporter_->Notice(
            Label() + ": " + std::to_string(outside) +
            (outside == 1 ? " file of its index store lies" : " files of its index store lie") +
            " outside the folders indexed now (" + Printable(example) +
            "); until a run takes them too, every run reads all its files again");
        return;
    }
    const status_t noted = store_->SetNote(kTagReadingNote, kTagReading);
    if (!FoundDamage(noted, "finishing it") && noted != B_OK) {
        reporter_->Notice(Path() + ": the next run reads every file again: " + StatusText(noted));
    }
}

// Makes sure that each audio attribute has an index of the right type. An index that cannot be
// made is reported and the others are still tried; damage ends the loop, because store_ is null
// from then on.
void VolumeStore::EnsureIndexes() {
    if (options_.dryRun) {
        return;
    }
    for (const AudioAttribute& attribute : kAudioAttributes) {
        if (!store_) {
            return;
        }
        index_info info;
        status_t status = store_->StatIndex(attribute.name, &info);
        if (FoundDamage(status, "reading its catalogue")) {
            return;
        }
        if (status == B_OK && info.type == attribute.type) {
            continue;
        }
        if (status == B_OK) {
            // The stored values are kept; only the catalogue's type changes.
            reporter_->Notice(Label() + ": the index " + attribute.name +
                              " had the wrong type; it is made again with the right one");
            store_->RemoveIndex(attribute.name);
        }
        status = store_->CreateIndex(attribute.name, attribute.type);
        if (FoundDamage(status, "adding an index")) {
            return;
        }
        if (status != B_OK && status != B_FILE_EXISTS) {
            Fail(Path(), std::string("cannot create the index ") + attribute.name + ": " +
                             StatusText(status));
        }
    }
}

// Passes each entry below root to the callback and returns false when the list may be incomplete,
// so the caller must not conclude from it which files have vanished. The store must be open.
bool VolumeStore::ListBelow(const std::string& root,
                            const std::function<void(const std::string&, int64, int64)>& entry) {
    int64 damaged = 0;
    const status_t status = store_->ListFiles(
        root,
        [this, &entry](const std::string& path, int64 size, int64 modified) {
            // A size and modification time of -1 together mark a damaged entry. It is still passed
            // on, and as no real file has a size of -1, a comparison with the file finds it
            // changed; the path is kept for TellMendedEntries.
            if (size == -1 && modified == -1) {
                damagedEntries_.insert(path);
            }
            entry(path, size, modified);
        },
        &damaged);
    if (FoundDamage(status, "listing its entries")) {
        return false;
    }
    if (status != B_OK) {
        Fail(Path(), "cannot read the index store: " + StatusText(status));
        return false;
    }
    return true;
}

// The caller gets the status itself, but after B_BAD_INDEX_STORE store_ is null unless this is a
// dry run, so it must not go on to the next entry without looking.
status_t VolumeStore::GetFile(const std::string& path, StoredFile* stored) {
    const status_t status = store_->GetFile(path, stored);
    FoundDamage(status, "reading an entry");
    return status;
}

// Stores the pending values in one call and returns how many files lost theirs. If PutFiles fails
// for 50 files on a full disk, the result is 50 and the batch is dropped, not tried again. Damage
// gives 0, since FoundDamage has emptied the batch and a repair starts from the files.
int64 VolumeStore::Flush() {
    if (pending_.empty() || !store_) {
        pending_.clear();
        return 0;
    }
    const status_t status = store_->PutFiles(pending_);
    if (FoundDamage(status, "storing values")) {
        return 0;
    }
    int64 lost = 0;
    if (status != B_OK) {
        Fail(Path(), "cannot store the values of " + std::to_string(pending_.size()) +
                         " files: " + StatusText(status));
        lost = int64(pending_.size());
    }
    pending_.clear();
    return lost;
}

// Removes the entries of the given paths and, if stamps is given, replaces the folder stamps below
// a folder. A null stamps leaves them alone, while an empty list is still passed on to the store.
bool VolumeStore::RemoveFiles(const std::vector<std::string>& paths, int64* removed,
                              const std::string& below, const std::vector<FolderStamp>* stamps) {
    if (paths.empty() && stamps == nullptr) {
        return true;  // nothing changes: the store (and the image of it) stays as it is
    }
    // Removals and stamps share one transaction, and Commit is reached only if each step
    // succeeded. Stamps stored without the removals would make a folder look unchanged while
    // entries of vanished files remain.
    IndexStore::Transaction transaction(*store_);
    status_t status = transaction.InitCheck();
    for (size_t i = 0; status == B_OK && i < paths.size(); ++i) {
        // The file's entry alone: a file that became a folder has its new entries below it.
        status = store_->RemoveFile(paths[i]);
        if (status == B_OK) {
            ++*removed;
        } else if (status == B_ENTRY_NOT_FOUND) {
            status = B_OK;  // another process removed it meanwhile
        }
    }
    if (status == B_OK && stamps != nullptr) {
        status = store_->SetFolderStamps(below, *stamps);
    }
    if (status == B_OK) {
        status = transaction.Commit();
    }
    if (FoundDamage(status, "removing entries")) {
        return false;
    }
    if (status != B_OK) {
        Fail(Path(), "cannot remove the entries of vanished files: " + StatusText(status));
        return false;
    }
    return true;
}

// The stored stamps are compared as they are read: at a million files a list of them is some
// twenty megabytes.
bool VolumeStore::SameStamps(const std::string& below, size_t count,
                             const std::function<bool(const FolderStamp&)>& matches) {
    // True only if each stored stamp in the tree matches and their number is count. With count 3
    // and two stored stamps that both match, matched is 2 and the result is false: a folder has no
    // stamp yet. After the first mismatch the rest are passed over, and a read error counts as a
    // difference.
    size_t matched = 0;
    bool same = true;
    const status_t status = store_->ForEachFolderStamp([&](const FolderStamp& stored) {
        if (same && paths::InTree(stored.path, below)) {
            same = matches(stored);
            matched += same;
        }
    });
    return status == B_OK && same && matched == count;
}

// A path without entries is no failure, since there is nothing to remove. False means that damage
// was found or a failure was reported.
bool VolumeStore::RemoveTree(const std::string& path, int64* removed) {
    const status_t status = store_->RemoveTree(path, removed);
    if (FoundDamage(status, "removing entries")) {
        return false;
    }
    if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
        Fail(path, "cannot remove from the index store: " + StatusText(status));
        return false;
    }
    return true;
}

// Nothing is returned: damage shows in usable_, another failure in failed_. A from without entries
// is passed over silently.
void VolumeStore::RenameTree(const std::string& from, const std::string& to) {
    const status_t status = store_->RenameTree(from, to);
    if (FoundDamage(status, "moving entries")) {
        return;
    }
    if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
        Fail(to, "cannot move the entries in the index store: " + StatusText(status));
    }
}

// Prepares what searches read, so that the first one need not do it. readFiles is called back to
// read the files of damaged entries again, and may itself find damage and leave store_ null.
void VolumeStore::PrepareQueries(
    const std::function<void(const std::vector<std::string>&)>& readFiles) {
    if (options_.dryRun || !store_) {
        return;
    }
    status_t status = snapshot_cache::PrepareQueries(*store_);
    if (status == B_BAD_INDEX_STORE) {
        // Damaged entries of files outside the trees of this run: their files are read again
        // now, rather than the whole store built again from this run's trees alone.
        std::vector<StoredFile> files;
        int64 damaged = 0;
        // Mending is tried only when the entries can be listed and some are damaged. Otherwise
        // status stays B_BAD_INDEX_STORE and FoundDamage below sets the store aside for a rebuild.
        bool mend = store_->ListFiles(volume_.RootPath(), &files, &damaged) == B_OK && damaged > 0;
        std::vector<std::string> paths;
        for (size_t i = 0; mend && i < files.size(); ++i) {
            if (files[i].modified == -1 && files[i].size == -1) {
                paths.push_back(files[i].path);
                damagedEntries_.insert(files[i].path);
            }
        }
        for (size_t i = 0; mend && i < paths.size(); ++i) {
            // The entry goes first: a file that cannot be read now keeps no damaged one.
            const status_t gone = store_->RemoveFile(paths[i]);
            mend = gone == B_OK || gone == B_ENTRY_NOT_FOUND;
        }
        if (mend) {
            readFiles(paths);
            // If reading the files again found further damage, store_ is null and status keeps its
            // old value, so the check below returns without a notice.
            if (store_) {
                status = snapshot_cache::PrepareQueries(*store_);
            }
        }
    }
    if (FoundDamage(status, "building what searches read")) {
        return;
    }
    if (status == B_IS_A_DIRECTORY) {
        reporter_->Notice(Path() +
                          ".snapshot: a folder is in the place of the saved image of the index "
                          "store of " +
                          Label() +
                          ", so every search reads the store itself and takes longer: move it "
                          "away");
    } else if (status != B_OK) {
        reporter_->Notice(Path() + ": the next search will take longer: " + StatusText(status));
    }
}

// Reports the damaged entries gathered by ListBelow and PrepareQueries in one notice. The set
// holds a path met by both only once, and clearing it keeps a later call from telling them again.
void VolumeStore::TellMendedEntries() {
    const size_t damaged = damagedEntries_.size();
    if (damaged == 0) {
        return;
    }
    damagedEntries_.clear();
    reporter_->Notice("the index store of " + Label() + " has " + std::to_string(damaged) +
                      (damaged == 1 ? " damaged entry" : " damaged entries") + "; " +
                      (damaged == 1 ? "its file is" : "their files are") + " read again");
}

}  // namespace ostrell
