// The saved query file: the search command's predicate stored as a query file that the
// query viewer opens and runs itself.
#pragma once

#include "delivery/QueryFileFormat.h"
#include "platform/app/Message.h"
#include "platform/support/Errors.h"

namespace delivery {

// Where the file lives, as the program names it; the storage layer translates the directory
// to the user's configuration directory.
inline constexpr const char* kQueryDirectory = "/boot/home/config/settings/";
inline constexpr const char* kQueryFileName = "Orvane.MP3veskal.Query";
inline constexpr const char* kQueryFilePath = "/boot/home/config/settings/Orvane.MP3veskal.Query";

// Prints "Query()\n" and reads "predicate"; without one: a beep and the status report
// "message->FindString(predicate)\n", and the file is left alone. Otherwise prints
// "Got predicate: ...", creates the file (emptying an existing one's data; a beep and
// nothing more when that fails), writes "BEOS:TYPE" = the query type and "_trk/qrystr" =
// the predicate, each with its NUL, removes "_trk/viewstate_le", and asks the roster to
// open the file, all before the file is closed. Other attributes of an existing file stay.
//
// Returns what came of it, for the status line.
struct QueryResult {
    enum class Kind { NoPredicate, TooLong, NotCreated, Opened };
    Kind kind = Kind::NoPredicate;
    status_t status = B_OK;  // NotCreated: why; Opened: the open request's answer
};
QueryResult Query(const BMessage& command);

}  // namespace delivery
