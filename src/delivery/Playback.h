// The playback hand-off: every found file goes to the chosen player in one refs-received
// message, through one launch of the player's signature.
#pragma once

#include <cstddef>
#include <string>

#include "delivery/RefList.h"
#include "platform/app/Message.h"
#include "platform/support/Errors.h"

namespace delivery {

// The alert shown when a 'play' command names no player.
inline constexpr const char* kNoPlayerAlertText =
    "MP3 Tarnel:\n\nInternal error.\nCould not launch MP3 player.\n";
inline constexpr const char* kNoPlayerAlertButton = "Huh?";

// With `refList` empty: one beep and nothing else. Otherwise reads "playerAppSig" from the
// command. Without one the alert above is shown and waited for, and the references are
// dropped. With one the signature is launched with every entry, in order, as one
// B_REFS_RECEIVED message would hand them ("refs", one entry a file; see
// BRoster::LaunchRefs), and the status report "launch SoundPlay: " prints the launch's
// status, whatever it is and whichever player it was; the line after it names the player:
// "launched SoundRecorder (application/x-vnd.Be-SoundRecorder)\n", or "did not launch ..."
// when the launch failed. `refList` is empty afterwards whatever happened.
//
// Returns what came of it, for the status line.
struct PlayResult {
    enum class Kind { NothingFound, NoPlayer, Launched };
    Kind kind = Kind::NothingFound;
    std::size_t files = 0;
    std::string signature;
    status_t status = B_OK;  // the launch's
};
PlayResult Play(const BMessage& command, RefList& refList);

}  // namespace delivery
