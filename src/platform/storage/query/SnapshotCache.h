// The snapshots this process answers searches from: per volume the one built from its index
// store (or read from the image beside it), loaded on the first search and loaded again only
// after the store changed (a commit of another connection or process, seen through SQLite's
// data version, or a change through this process).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/storage/snapshot/QuerySnapshot.h"

class IndexStore;

namespace snapshot_cache {

// The current snapshot of the store of the volume with that root; an empty one (built-in
// indexes only) while the volume has no store, or an empty or unfinished one. The store is
// opened read-only.
status_t Snapshot(const std::string& root, std::shared_ptr<const QuerySnapshot>* snapshot);

// Marks the row of a file that is gone in the snapshot, so that later searches pass over it
// without looking again. The store keeps its entry (searches never write a store) until the
// next ostrell run drops it.
void Drop(const std::shared_ptr<const QuerySnapshot>& snapshot, size_t row);

// The snapshot, read from the store's saved image, has a damaged part: it is put aside, and
// the next Snapshot builds one from the store's rows (and writes the image anew).
void ImageDamaged(const std::string& root, const std::shared_ptr<const QuerySnapshot>& snapshot);

// Waits until the snapshot images being written are complete.
void WaitForImages();

// Lets go of the snapshot of the root and of the connection to its store: the next search
// starts as a new process would.
void Forget(const std::string& root);

// Builds now what searches of the store's volume are answered from and leaves it beside the
// store, so that the next program's first search reads it instead of building it (ostrell
// calls this at the end of a run). Optional: a search builds it itself when it is missing or
// stale.
status_t PrepareQueries(IndexStore& store);

}  // namespace snapshot_cache
