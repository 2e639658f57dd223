// The status line's words for what a command did: found how many, sent to which player,
// written where, or why nothing came of it. The window shows them under its buttons.
#pragma once

#include <string>

#include "delivery/Playback.h"
#include "delivery/PlaylistWriter.h"
#include "delivery/SavedQuery.h"
#include "delivery/VolumeSearch.h"

namespace delivery {

// A search that found nothing: "No files found", with why where something can be done about
// it ("No files found; a year is a number: nineties", "No files found; not indexed yet:
// /media/stick — run ostrell index /media/stick"), or the failure of a volume's search.
std::string NothingFoundText(const SearchReport& search);

// "9 files found — sent to Audacious" (the player's name as its desktop entry gives it), or
// what failed.
std::string PlayStatus(const SearchReport& search, const PlayResult& play);
// "9 files written to SoundPlay playlist 2 on the Desktop", or what failed.
std::string ListStatus(const SearchReport& search, const ListResult& list);
// "Query saved — opened in the results window", or what failed.
std::string QueryStatus(const QueryResult& query);

}  // namespace delivery
