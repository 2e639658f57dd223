// The connections this process keeps to the index stores: per volume one read-only
// connection, what searches and the catalogue calls read, opened again when the store file is
// replaced, and one writing connection for the attribute writes of BNode. What is built from
// a store's rows (the snapshot searches are answered from) is kept above, in query/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/storage/store/FsIndex.h"
#include "platform/storage/store/IndexStore.h"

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

// Runs `read` with the read-only connection of the store of the volume with that root,
// locked for the call: null while the volume has no store, or an empty or unfinished one.
// `changes` grows with every change through this process and every time the connection is
// opened again; with the store's data version it tells a state read before from a new one.
// The status of connecting, else what `read` answers.
status_t Read(
    const std::string& root,
    const std::function<status_t(IndexStore::Database* database, uint64_t changes)>& read);

// The catalogue, read without creating a store.
status_t StatIndex(const std::string& root, const std::string& name, index_info* info);
status_t ListIndexes(const std::string& root, std::vector<IndexDescription>* indexes);

// The store of the root changed through this process.
void Changed(const std::string& root);
// The store file is being replaced: close the connections to it.
void Forget(const std::string& root);

}  // namespace store_cache
