// Freeing a long list of found files without keeping the application waiting.
//
// A million references take about 200 ms to free and leave some hundred megabytes of heap
// that only a trim gives back; done on the application's thread, a command right after a
// large one would wait for it. The lists handed over here are freed on a thread of their
// own, which then gives the freed memory back to the system.
#pragma once

#include <deque>

#include "platform/storage/files/EntryRef.h"

namespace delivery {

// Takes the list; it is freed, and the freed heap given back, soon after, off the caller's
// thread. An empty list still asks for that trim: what a command built beside its list
// (a playlist's lines, a query's results) is given back too.
void ReleaseLater(std::deque<entry_ref> refs);

// Returns once everything handed over before the call is freed and given back.
void WaitForReleases();

}  // namespace delivery
