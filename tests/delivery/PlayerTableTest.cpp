// The player table as the window and the writers use it: the signature GetPlayer adds for
// each index, and which signatures have a playlist.
#include "delivery/PlayerTable.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/support/Errors.h"
#include "support/CapturedOutput.h"

namespace {

// Checks the table that links a player's index with its signature, menu code and playlist.
// GetPlayer goes from index to signature and puts it into a command; PlaylistRowFor goes from
// signature back to a row, or to null when there is no playlist for it. The order of the rows is
// part of the contract, since these tests tie positions 0 to 3 to particular players.
TEST(GetPlayer, AddsTheSignatureOfTheRowAndNothingOutsideTheTable) {
    struct Case {
        int8 index;
        const char* signature;  // null: no field
    };
    const Case cases[] = {
        {0, "application/x-vnd.ClaesL-CLAmp"},
        {1, "application/x-vnd.Be.MediaPlayer"},
        {2, "application/x-vnd.marcone-soundplay"},
        {3, "application/x-vnd.Be-SoundRecorder"},
        {4, nullptr},
        {7, nullptr},
        {-1, nullptr},
        {-128, nullptr},
    };
    for (const Case& c : cases) {
        // Cast to int because an int8 would be printed as a character.
        SCOPED_TRACE(int(c.index));
        BMessage command(FourCC("play"));
        test_support::CapturedOutput capturedOut(1);
        delivery::GetPlayer(c.index, &command);
        EXPECT_EQ(capturedOut.Release(), "GetPlayer()\n");
        std::string signature;
        const status_t status = command.FindString("playerAppSig", &signature);
        if (c.signature == nullptr) {
            EXPECT_EQ(status, B_NAME_NOT_FOUND);
            // An index outside the table must add no field at all, not one with empty text.
            EXPECT_TRUE(command.IsEmpty());
        } else {
            EXPECT_EQ(status, B_OK);
            EXPECT_EQ(signature, c.signature);
        }
    }
}

TEST(PlayerTable, DefaultIsSoundPlayAndMenuCodesAreTheFourCharacterValues) {
    EXPECT_STREQ(delivery::PlayerAt(delivery::kDefaultPlayer)->label, "SoundPlay");
    // Written as plain numbers, so that reordering the rows or packing the four characters in
    // another byte order fails here.
    EXPECT_EQ(delivery::kPlayers[0].menuMessage, 0x636C6D70u);
    EXPECT_EQ(delivery::kPlayers[1].menuMessage, 0x6D64706Cu);
    EXPECT_EQ(delivery::kPlayers[2].menuMessage, 0x7364706Cu);
    EXPECT_EQ(delivery::kPlayers[3].menuMessage, 0x73647263u);
    for (const delivery::PlayerRow& row : delivery::kPlayers) {
        SCOPED_TRACE(row.label);
        // The button follows the playlist: a player without one cannot be written for.
        EXPECT_EQ(row.playlistButton, row.playlistName != nullptr);
        // Name and type are both set or both null, so code that finds a playlist name can rely on
        // the type.
        EXPECT_EQ(row.playlistType != nullptr, row.playlistName != nullptr);
    }
}

TEST(PlaylistRowFor, MatchesWholeSignaturesExactly) {
    EXPECT_STREQ(delivery::PlaylistRowFor("application/x-vnd.ClaesL-CLAmp")->playlistName,
                 "CL-Amp playlist");
    EXPECT_STREQ(delivery::PlaylistRowFor("application/x-vnd.marcone-soundplay")->playlistType,
                 "text/x-soundplay-playlist");
    // The first two are known players without a playlist. The rest are near misses: other
    // capitals, a trailing space, a mere prefix and the empty string. A lookup that ignored case
    // or compared prefixes would wrongly find a row for some of them.
    for (const char* other :
         {"application/x-vnd.Be.MediaPlayer", "application/x-vnd.Be-SoundRecorder",
          "application/x-vnd.Marcone-SoundPlay", "application/x-vnd.marcone-soundplay ",
          "application/x-vnd.marcone", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(delivery::PlaylistRowFor(other), nullptr);
    }
}

}  // namespace
