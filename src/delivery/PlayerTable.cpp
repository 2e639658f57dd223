/*
 * Looks players up in kPlayers by index or signature, and puts the chosen one's signature into the
 * command that Play later launches from.
 */
#include "delivery/PlayerTable.h"

#include "diag/Trace.h"
#include "platform/app/launch/SignatureTable.h"
#include "platform/support/Errors.h"

namespace delivery {

const PlayerRow* PlayerAt(int8 index) {
    // Negatives are refused before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= static_cast<int8>(kPlayers.size())) {
        return nullptr;
    }
    return &kPlayers[static_cast<std::size_t>(index)];
}

const PlayerRow* PlaylistRowFor(const std::string& signature) {
    for (const PlayerRow& row : kPlayers) {
        // A listed player without a playlist name is passed over, so its signature gives null too.
        if (row.playlistName != nullptr && signature == row.signature) {
            return &row;
        }
    }
    return nullptr;
}

void GetPlayer(int8 player, BMessage* command) {
    diag::trace::GetPlayer();
    const PlayerRow* row = PlayerAt(player);
    // An index outside the table adds no field, and Play then shows its alert if files were found.
    if (row != nullptr && command != nullptr) {
        command->AddString("playerAppSig", row->signature);
    }
}

void RegisterPlayerDefaults() {
    for (const PlayerRow& player : kPlayers) {
        launch::RegisterDefault(player.signature,
                                {launch::Application::Kind::kDefaultFor, "audio/mpeg"});
    }
}

}  // namespace delivery
