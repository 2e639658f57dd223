// The index stores this process reads: per volume one connection and the snapshot that
// queries are answered from, loaded on the first query and loaded again only after the store
// changed (a commit of another connection or process, seen through SQLite's data version, or
// a change through this process). Also where the attribute writes of BNode reach the stores.
#pragma once

#include <memory>
#include <string>

#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/store/FsIndex.h"

namespace store_paths {
std::string StoreDirectory();
std::string StoreFile(const std::string& root);
status_t PrepareDirectory();
// Whether the volume with that root has a store file (finished or not).
bool HasStore(const std::string& root);
// The root whose store answers the searches of the volume with that root: its own, except
// for a folder of VESKAL_VOLUMES that has none while the mount volume holding it has one (the
// folder indexed without the variable); the searches then read the mount's store and keep
// the files below the folder.
std::string AnsweringRoot(const std::string& root);
}  // namespace store_paths

namespace store_cache {

// The current snapshot of the store of the volume with that root; an empty one (built-in
// indexes only) while the volume has no store, or an empty or unfinished one. The store is
// opened read-only.
status_t Snapshot(const std::string& root, std::shared_ptr<const QuerySnapshot>* snapshot);

// The catalogue, read without creating a store.
status_t StatIndex(const std::string& root, const std::string& name, index_info* info);
status_t ListIndexes(const std::string& root, std::vector<IndexDescription>* indexes);

// Marks the row of a file that is gone in the snapshot, so that later queries pass over it
// without looking again. The store keeps its entry (searches never write a store) until the
// next ostrell run drops it.
void Drop(const std::string& root, const std::shared_ptr<const QuerySnapshot>& snapshot,
          size_t row);

// The snapshot, read from the store's saved image, has a damaged part: it is put aside, and
// the next Snapshot builds one from the store's rows (and writes the image anew).
void ImageDamaged(const std::string& root, const std::shared_ptr<const QuerySnapshot>& snapshot);

// Waits until the snapshot images being written are complete.
void WaitForImages();

// The store of the root changed through this process.
void Changed(const std::string& root);
// The store file is being replaced: close the connection to it.
void Forget(const std::string& root);

}  // namespace store_cache
