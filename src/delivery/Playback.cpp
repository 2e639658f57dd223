#include "delivery/Playback.h"

#include <string>

#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "platform/app/Alert.h"
#include "platform/app/Roster.h"
#include "platform/support/Errors.h"

namespace delivery {

void Play(const BMessage& command, RefList& refList) {
    if (refList.IsEmpty()) {
        beep();
        return;
    }

    BMessage refs(B_REFS_RECEIVED);
    while (!refList.IsEmpty()) {
        refs.AddRef("refs", refList.Front());
        refList.RemoveFront();
    }

    std::string signature;
    if (command.FindString(kPlayerSignatureField, &signature) != B_OK) {
        // The alert releases itself in Go.
        (new BAlert(nullptr, kNoPlayerAlertText, kNoPlayerAlertButton, nullptr, nullptr,
                    B_WIDTH_AS_USUAL, B_INFO_ALERT))
            ->Go();
        return;
    }
    const status_t status = be_roster->Launch(signature.c_str(), &refs);
    diag::ErrorCheck("launch SoundPlay: ", status);
}

}  // namespace delivery
