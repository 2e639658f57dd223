#include "delivery/Playback.h"

#include <cstdio>
#include <string>

#include "delivery/PlayerTable.h"
#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "platform/app/Alert.h"
#include "platform/app/Roster.h"
#include "platform/support/Errors.h"

namespace delivery {

namespace {

// The report's label names SoundPlay whichever player it was: this line names the one that
// was (or was not) launched.
void ReportPlayer(const std::string& signature, status_t status) {
    std::string player = signature;
    for (const PlayerRow& row : kPlayers) {
        if (signature == row.signature) {
            player = std::string(row.label) + " (" + signature + ")";
        }
    }
    std::printf("%s %s\n", status == B_OK ? "launched" : "did not launch", player.c_str());
    std::fflush(stdout);
}

}  // namespace

PlayResult Play(const BMessage& command, RefList& refList) {
    PlayResult result;
    if (refList.IsEmpty()) {
        beep();
        return result;
    }
    result.files = refList.Count();

    std::string signature;
    if (command.FindString(kPlayerSignatureField, &signature) != B_OK) {
        refList.Clear();
        // The alert releases itself in Go.
        (new BAlert(nullptr, kNoPlayerAlertText, kNoPlayerAlertButton, nullptr, nullptr,
                    B_WIDTH_AS_USUAL, B_INFO_ALERT))
            ->Go();
        result.kind = PlayResult::Kind::NoPlayer;
        return result;
    }
    // The player gets the refs as they stand, in order; whatever the launch gives, they
    // are gone from the list after it.
    const status_t status =
        be_roster->LaunchRefs(signature.c_str(), refList.Count(),
                              [&refList](size_t i) -> const entry_ref& { return refList.At(i); });
    refList.Clear();
    diag::ErrorCheck("launch SoundPlay: ", status);
    ReportPlayer(signature, status);
    result.kind = PlayResult::Kind::Launched;
    result.signature = signature;
    result.status = status;
    if (status != B_OK) {
        // The status report alone reaches only a terminal.
        beep();
    }
    return result;
}

}  // namespace delivery
