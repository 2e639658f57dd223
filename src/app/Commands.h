// The command protocol between the search window and the application.
//
// The window posts a search command ('play', 'list', 'quer') carrying the fields of
// delivery/SearchCommand.h; the application posts 'strt' to the window before the work and
// 'stop' after it, both bare. 'quit' may come from any sender and ends the program.
#pragma once

#include "delivery/SearchCommand.h"
#include "platform/support/SupportDefs.h"

inline constexpr uint32 kMsgPlay = FourCC("play");   // search, then hand to the player
inline constexpr uint32 kMsgList = FourCC("list");   // search, then write a playlist
inline constexpr uint32 kMsgQuery = FourCC("quer");  // save and open the query file
inline constexpr uint32 kMsgQuit = FourCC("quit");   // close the window, end the program
inline constexpr uint32 kMsgStart = FourCC("strt");  // to the window: a command has started
inline constexpr uint32 kMsgStop = FourCC("stop");   // to the window: the command is done
// The 'stop' field that says, in the status line's words, what the command did.
inline constexpr const char* kStatusField = "status";
