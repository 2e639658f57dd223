// The first-run check that every suitable volume indexes the audio attributes the search
// uses, and the alert that warns, once, when one does not.
#pragma once

#include <array>

#include "platform/support/SupportDefs.h"
#include "query/AudioIndexes.h"

namespace settings {

// The indexes the indexer creates, checked in their order. "Audio:Track" and "Audio:Lyric"
// are expected too, though no row of the form searches them.
using ExpectedIndex = query::AudioIndex;
inline constexpr const auto& kExpectedIndexes = query::kAudioIndexes;

inline constexpr const char* kFirstRunAlertText =
    "Looks like some of your BeOS partition(s) don't index the attributes that Veskal uses.\n\n"
    "If Veskal finds nothing, and you're sure you've got MP3 files on your mounted BeOS "
    "partition(s), you might want to run Ostrell again.\n\n"
    "(This alert will not reappear.)";
inline constexpr const char* kFirstRunAlertButton = "Ok";

// True when every suitable volume (one that knows queries, attributes and file types and
// is not read-only) has all eight indexes with their types, also when there is no suitable
// volume; false at the first index missing or of another type, after printing its
// "no ... index" line. Prints "ExistAllIndex2() in", a "Volume: ..." line for each volume
// it examines, and "ExistAllIndex2() out" when it returns true.
bool ExistAllIndex();

// Shows the first-run alert and waits until the user presses "Ok".
void ShowFirstRunAlert();

// The check of a first run: ExistAllIndex, and the alert when it fails.
void CheckIndexesOnFirstRun();

}  // namespace settings
