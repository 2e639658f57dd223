// The four audio players the found files can go to: what each is called in the menu, the
// message that chooses it, the application it launches and the playlist file that belongs
// to it. The player index (0 to 3) is the row number; the index that applies when none is
// stored is kDefaultPlayer.
#pragma once

#include <array>
#include <string>

#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

namespace delivery {

struct PlayerRow {
    const char* label;         // the menu label
    uint32 menuMessage;        // the command code the menu item sends
    const char* signature;     // the application signature launched by Play
    const char* playlistName;  // the playlist file's base name, or null when there is none
    const char* playlistType;  // the playlist file's type, or null when there is none
    bool playlistButton;       // whether the Playlist button is enabled for this player
};

inline constexpr int8 kDefaultPlayer = 2;

inline constexpr std::array<PlayerRow, 4> kPlayers = {{
    {"CL-Amp", FourCC("clmp"), "application/x-vnd.ClaesL-CLAmp", "CL-Amp playlist",
     "text/x-cl-amp-playlist", true},
    {"MediaPlayer", FourCC("mdpl"), "application/x-vnd.Be.MediaPlayer", nullptr, nullptr, false},
    {"SoundPlay", FourCC("sdpl"), "application/x-vnd.marcone-soundplay", "SoundPlay playlist",
     "text/x-soundplay-playlist", true},
    {"SoundRecorder", FourCC("sdrc"), "application/x-vnd.Be-SoundRecorder", nullptr, nullptr,
     false},
}};

// The row of a player index, or null for an index outside 0 to 3 (a damaged settings record
// can hold one).
const PlayerRow* PlayerAt(int8 index);

// The row whose signature equals `signature` exactly and that has a playlist, or null.
const PlayerRow* PlaylistRowFor(const std::string& signature);

// Registers the application each player signature launches when roster.conf names none: the
// user's default application for audio/mpeg. Every program that plays the found files (the
// window's Play, the playlist opener) registers the same.
void RegisterPlayerDefaults();

// Prints "GetPlayer()\n", then adds "playerAppSig" with the signature of row `player` to the
// command; an index outside 0 to 3 adds nothing. The window calls it for every search
// command.
void GetPlayer(int8 player, BMessage* command);

}  // namespace delivery
