// --print --follow: the matching paths, then every change of them as it happens, for scripts.
// Each line is "+ PATH" for a file that matches now and did not, "- PATH" for one that
// matched and no longer does (gone, renamed, retagged); the first run adds every match. A
// change of an index store or of the mounts (StoreWatch) runs the query again; nothing runs
// while nothing changes. Runs until it is ended (a signal, or its output closed).
#pragma once

#include <cstdio>
#include <string>

#include "platform/storage/predicate/Predicate.h"

namespace veskal_query {

// The exit status: 1 when the changes cannot be watched or the predicate does not run.
// `label` starts the lines of problems on err ("veskal-query: FILE").
int RunFollow(const std::string& predicate, predicate::Matching matching, bool nulTerminated,
              const std::string& label, std::FILE* out, std::FILE* err);

}  // namespace veskal_query
