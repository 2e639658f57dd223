// The index store of one volume through a run of ostrell: its writer lock, opening it (a
// damaged one kept aside and started anew), damage found later and the repair, the entries
// whose checksums fail and are mended by reading their files again, whether the files are
// read again for a newer reading of the tags, and finishing it so that readers take it up.
//
// Each failure is told once, through the run's reporter, with the store's path and reason.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrell/Reporter.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"

namespace ostrell {

// "volume "NAME" (ROOT)", as every line about a volume names it.
std::string VolumeLabel(const BVolume& volume);

class VolumeStore {
public:
    struct Options {
        // Opens the store as it is, to read only: nothing is created, locked or written.
        bool dryRun = false;
        // What the run is, as another run waiting for the store is told.
        std::string run;
        // When readable, a wait for another run's lock ends (see Lock).
        int stopFd = -1;
    };

    VolumeStore(BVolume volume, const Options& options, Reporter* reporter);
    ~VolumeStore();
    VolumeStore(const VolumeStore&) = delete;
    VolumeStore& operator=(const VolumeStore&) = delete;

    const BVolume& Volume() const { return volume_; }
    std::string Label() const { return VolumeLabel(volume_); }
    std::string Path() const { return IndexStore::PathFor(volume_); }

    // Locks the store and opens it for writing (a dry run: opens it to read, if it is there).
    // False when it cannot be written (said) or the wait was stopped (*stopped).
    bool Take(bool* stopped);
    // Takes the locks of these stores, none waited for while another is held: a run that
    // holds one of them and waits for another never waits on this one. Says which process
    // it waits for, once. False when the stop descriptor became readable meanwhile.
    static bool LockAll(const std::vector<VolumeStore*>& stores);
    // Opens the locked store for writing; *fresh when it was started anew. False when it
    // cannot be written (said once for each reason).
    bool OpenLocked(bool* fresh = nullptr);
    bool Locked() const { return lock_ != nullptr; }
    // Between batches: the store closed, then its lock let go; damage found is forgotten (a
    // batch later is a new start), and so are failures.
    void Release();
    bool Released() const { return released_; }
    void Unrelease() { released_ = false; }

    // The store to read and write, while it is open and not found damaged.
    IndexStore* Store() const { return store_.get(); }
    // It opened for writing and is not damaged: values can be stored.
    bool Usable() const { return usable_; }
    // Found damaged and not built again yet.
    bool Damaged() const { return damagedStore_ != nullptr; }
    // A write or an opening failed in this run (or batch), and was said.
    bool Failed() const { return failed_; }
    // Why it could not be opened, once said; B_OK when it could.
    status_t Failure() const { return failure_; }

    // True (and the store set aside until RepairDamaged) when the status tells damage;
    // `found` says on what, for the notice.
    bool FoundDamage(status_t status, const std::string& found);
    // Starts building a damaged store again beside it, with one notice; true when it was
    // damaged (the caller fills it again from the files). The damaged one answers searches
    // until Finish puts the new one in its place and keeps it aside (.damaged.N).
    bool RepairDamaged();
    // Being built again beside the damaged store, which answers searches meanwhile.
    bool Rebuilding() const { return rebuilding_; }
    // A rebuild that was not completed is removed, and said; the damaged store stays.
    void AbandonRebuild();
    // Says a failure of this store, and remembers it.
    void Fail(const std::string& path, const std::string& reason);

    // Lists the entries below root (damaged ones noted to be told, see TellMendedEntries);
    // false when the listing failed (said unless the store was found damaged).
    bool ListBelow(const std::string& root,
                   const std::function<void(const std::string&, int64, int64)>& entry);
    // The stored entry of a file (B_ENTRY_NOT_FOUND without one); damage is taken note of.
    status_t GetFile(const std::string& path, StoredFile* stored);
    // Values to store, written when Flush is called.
    void Add(StoredFile file) { pending_.push_back(std::move(file)); }
    size_t Pending() const { return pending_.size(); }
    // Writes what is pending; returns how many files could not be stored (said).
    int64 Flush();
    // Removes the entries of these files in one transaction; false on a failure (said).
    // With `stamps`, the folder stamps below `below` are replaced with them in it too.
    bool RemoveFiles(const std::vector<std::string>& paths, int64* removed,
                     const std::string& below = "",
                     const std::vector<FolderStamp>* stamps = nullptr);
    // Whether the store's stamps below that folder are `count` stamps, each one the walk has
    // (`matches`): then a run that removes nothing writes nothing.
    bool SameStamps(const std::string& below, size_t count,
                    const std::function<bool(const FolderStamp&)>& matches);
    // Removes the entries of a file, or of a folder and what is below it.
    bool RemoveTree(const std::string& path, int64* removed);
    // Moves the entries of a renamed file or folder.
    void RenameTree(const std::string& from, const std::string& to);

    // Whether unchanged files are read again: the store was filled by an earlier reading of
    // the tags. The first time it is asked, says so.
    bool ReadAgain();
    bool ReadingAgain() const { return readAgain_; }
    void StopReadingAgain() { readAgain_ = false; }

    // Leaves beside the store what its queries are answered from. When entries are damaged,
    // `readFiles` is given their files to read again (their entries removed first), and the
    // image is built after that.
    void PrepareQueries(const std::function<void(const std::vector<std::string>&)>& readFiles);
    // Tells, once, of the damaged entries whose files were read again.
    void TellMendedEntries();
    // A store built for the first time, or again, is marked finished: readers take it up. One
    // built again takes the damaged one's place, which is kept aside; one that could not be
    // completed is removed, and the damaged one stays.
    void Finish();
    // Notes in the store that it holds this reading of the tags, when nothing failed in the
    // run and every entry's file was read again in it (`readAgain` tells of a path).
    void NoteReading(bool runFailed, const std::function<bool(const std::string&)>& readAgain);

private:
    bool Lock(bool* stopped);
    status_t Open(bool* fresh);
    // A store begun empty: unfinished, of this reading of the tags.
    status_t StartAnew();
    // Begins building the damaged store again beside it (said once); `found` says on what
    // the damage was found.
    status_t StartRebuild(const std::string& found);
    void CannotWriteOnce(status_t status);
    void CannotWrite(status_t status);
    // What searches of the volume answer from while the store cannot be written, as the
    // reading connection finds it.
    std::string WhatSearchesRead() const;
    void EnsureIndexes();
    // Waits a moment, or until the stop descriptor is readable (false).
    bool PauseForLock() const;

    BVolume volume_;
    Options options_;
    Reporter* reporter_;
    std::unique_ptr<IndexStore::WriterLock> lock_;  // held for the run, or the batch
    std::unique_ptr<IndexStore> store_;
    // Once damage is found the store is no longer used (kept here until repaired, as a
    // transaction may still refer to it).
    std::unique_ptr<IndexStore> damagedStore_;
    std::string damage_;        // what found it
    bool rebuilt_ = false;      // built again in this run already
    bool rebuilding_ = false;   // store_ is the one built beside the damaged one
    std::string rebuildFound_;  // what found the damage that it is built again for
    bool usable_ = false;       // the store opened
    bool released_ = false;     // between batches: no lock, no store
    bool failed_ = false;       // a failure was said
    status_t failure_ = B_OK;   // why the store could not be written, once said
    bool readAgain_ = false;
    bool readAgainTold_ = false;
    // Damaged entries whose files are read again in this run: told once at its end, and
    // not at all when the store is built again meanwhile.
    std::set<std::string> damagedEntries_;
    std::vector<StoredFile> pending_;
};

}  // namespace ostrell
