// The existence check of a query's hits: the cursor that hands out the matches of one volume
// in path order, each checked to still be there (an lstat of its name in its directory, on
// several threads a stretch of hits at a time; the first few alone, so the first answer
// comes at once). A hit whose file is gone is passed over, and its entry is dropped when the
// file alone is gone: its directory is there, and the volume's root is the one the query
// started on and not empty. An unmounted disk (an empty mount point) or a folder deleted
// whole must not cost the store its entries; the indexer's next run sorts those out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/storage/query/QueryBackend.h"
#include "platform/storage/snapshot/QuerySnapshot.h"

// How many folders the existence checks of this process have opened to look their hits up
// (those whose stamps showed them unchanged are not counted): for tests.
uint64_t HitCheckFoldersRead();

// The cursor over the hits (rows of the snapshot) of a query of the volume with that root;
// rootDevice is the device its root was on when the query started.
std::unique_ptr<QueryCursor> MakeHitCursor(std::shared_ptr<const QuerySnapshot> snapshot,
                                           Bitmap hits, std::string root, dev_t device,
                                           dev_t rootDevice);
