// Running a saved query's predicate on every volume, as the search window's volume search
// does, and reading what the results window shows of each match.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/files/EntryRef.h"
#include "platform/storage/predicate/Parsed.h"
#include "platform/support/SupportDefs.h"

namespace veskal_query {

struct Match {
    entry_ref ref;
    std::string path;
    // The values shown, from the volume's index store (which holds them also for files on a
    // file system without attributes, and values too large for a file's attributes).
    std::string artist;
    std::string title;
    std::string album;
    std::optional<int32> year;
    std::string genre;
    std::optional<int32> track;
    std::string comment;
    bool operator==(const Match&) const = default;
};

// Checks the predicate before any volume is asked: B_OK, B_NO_INIT for an empty one,
// B_BAD_VALUE for a malformed one, each with the reason in words.
status_t CheckPredicate(const std::string& predicate, std::string* reason);
// The same for a predicate parsed already.
status_t CheckPredicate(const predicate::Parsed& parsed, const std::string& predicate,
                        std::string* reason);

// Runs the predicate on every volume that supports queries, in the volume roster's order,
// each volume's matches in the order its query gives them. A volume whose query cannot
// start because none of its indexes answers the predicate (it was never indexed) adds
// nothing and is not a problem; any other failing volume is named in problems and the
// others are still asked. With values, the shown values of each match are read too. String
// terms meet values as `matching` says.
status_t RunQuery(const std::string& predicate, bool values, predicate::Matching matching,
                  std::vector<Match>* matches, std::vector<std::string>* problems);

// The same search, each match handed to `found` as the volume's query returns it, without
// its values and without keeping it: what --print needs for a million matches.
status_t ForEachMatch(const std::string& predicate, predicate::Matching matching,
                      const std::function<void(const entry_ref&)>& found,
                      std::vector<std::string>* problems);

}  // namespace veskal_query
