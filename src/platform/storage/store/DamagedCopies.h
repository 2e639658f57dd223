// The copies of a damaged store kept beside it: FILE.damaged.N (with the copy's -wal), N one
// more than the highest kept, so that a newer copy never goes over an older one, and only the
// newest few kept.
//
// N is read and counted on as a run of decimal digits of any length, never as a machine
// number: a copy planted (or left) with a number past every integer type is counted and
// pruned as any other, and the next one gets the number after it.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace damaged_copies {

// The numbers of the copies kept beside `file`, lowest first (by value: leading zeros do
// not count, "007" is 7).
std::vector<std::string> Numbers(const std::string& file);
// The decimal number one more than `number`.
std::string After(const std::string& number);
// Moves `file` (with its -wal) to a copy of its own and leaves at most `kept` copies, this
// one among them; *copy is its path. An earlier copy is never replaced, also one that another
// process keeps at this moment.
status_t Keep(const std::string& file, int kept, std::string* copy);

}  // namespace damaged_copies
