// The settings record: what the window remembers between runs, as one flattened message of
// twenty named fields in the file "Orvane.MP3veskal" of the common settings directory.
//
// Decoding takes each field on its own: a field that is missing, of another type or out of
// range (a player index outside 0 to 3, an operator code outside its row's menu, a position
// no screen can hold) counts as missing, and its default applies, so a damaged file costs
// only the fields it damaged. Encoding writes all twenty fields in their order.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/app/Message.h"
#include "platform/support/Point.h"
#include "query/CriterionTable.h"

namespace settings {

inline constexpr const char* kSettingsLeaf = "Orvane.MP3veskal";

inline constexpr const char* kWindowLocationField = "winloc";
inline constexpr const char* kPlayerField = "player";
inline constexpr const char* kRememberTextField = "RememberText";
inline constexpr const char* kRememberPopupField = "RememberPopup";

// Where the window stands when no position is stored.
inline constexpr BPoint kDefaultWindowLocation{100, 100};
// A stored position beyond this, in either direction, is taken as damage (X11 keeps screen
// coordinates in 16 bits).
inline constexpr float kWindowLocationLimit = 32767;

struct SettingsRecord {
    std::optional<BPoint> winloc;
    std::optional<int8> player;
    std::optional<bool> rememberText;
    std::optional<bool> rememberPopup;
    std::array<std::optional<std::string>, query::kRowCount> texts;  // storage order
    std::array<std::optional<int8>, query::kRowCount> codes;         // storage order
};

// The fields of the message as the window applies them.
SettingsRecord Decode(const BMessage& message);
// The message of command code 0 with the twenty fields in the order they are stored; every
// field must be present.
BMessage Encode(const SettingsRecord& record);

// Whether the code names an item of the row's operator menu.
bool IsOperatorCode(query::Row row, int8 code);

}  // namespace settings
