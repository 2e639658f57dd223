// The volume search: runs a search command's predicate on every mounted volume that supports
// queries and appends the matching files to the list of found files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "delivery/RefList.h"
#include "platform/app/Message.h"

namespace delivery {

// Reads "predicate" from the command. Without one: a beep, the status report
// "message->FindString(predicate)\n", and nothing else. With one: the trace line
// "Got predicate: ...", then every query-capable volume, in the roster's order, is asked
// once; its matches are appended to `refList` in the order the query returns them. A
// volume whose query cannot be bound, set or started prints a report for each failing step
// ("SetVolume: ", "SetPredicate: ", "Fetch: ") and adds whatever it still returns; no
// volume's failure stops the others. Never empties `refList` first.
void GetFiles(const BMessage& command, RefList& refList);

// What one search came to, for the status line.
struct SearchReport {
    bool hadPredicate = false;
    bool tooLong = false;   // the predicate was refused for its length
    std::size_t found = 0;  // references appended
    // Volumes that no index could answer for (not indexed yet): the name the file manager
    // shows (the label, else the mount folder) and the folder to index.
    struct Volume {
        std::string name;
        std::string root;
        bool holdsHome = false;  // indexed by a plain `ostrell index` (the music folders)
    };
    std::vector<Volume> unindexed;
    // The first value of a Year term that no year can meet, being no number ("nineties").
    std::string yearNotNumber;
    // Volumes whose search failed otherwise, by name, with the status.
    std::vector<std::pair<std::string, status_t>> failed;
    // Where the first of them failed for something that is not a regular file in the place
    // of its index store or of a file beside it (a journal, the lock, the image): its path.
    std::string blockedBy;
};
SearchReport GetFilesReporting(const BMessage& command, RefList& refList);

}  // namespace delivery
