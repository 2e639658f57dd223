/*
 * Converts between the stored message and SettingsRecord, whose optionals tell a usable stored
 * value from an absent one. Decode leaves a field unset when it is missing or fails its check, and
 * Encode writes a default for each unset field, so even an empty message comes back complete after
 * both. The row arrays are indexed by the row's own number, not by its place in kCriteria.
 */
#include "settings/SettingsRecord.h"

#include <cmath>

#include "platform/support/Errors.h"
#include "query/OperatorCodes.h"

namespace settings {

namespace {

bool IsPlayer(int8 index) {
    return index >= 0 && index <= 3;
}

// The limit itself is accepted: 32767 passes and 32768 does not. NaN and infinities fail.
bool IsScreenPoint(BPoint point) {
    return std::isfinite(point.x) && std::isfinite(point.y) &&
           std::fabs(point.x) <= kWindowLocationLimit && std::fabs(point.y) <= kWindowLocationLimit;
}

}  // namespace

// The upper bound depends on the row's menu: code 5 is valid for a row with the eight text
// operators but not for one with the four year operators.
bool IsOperatorCode(query::Row row, int8 code) {
    return code >= 0 && size_t(code) < query::Operators(query::CriterionOf(row).operators).size();
}

SettingsRecord Decode(const BMessage& message) {
    SettingsRecord record;
    BPoint point;
    if (message.FindPoint(kWindowLocationField, &point) == B_OK && IsScreenPoint(point)) {
        record.winloc = point;
    }
    int8 player = 0;
    if (message.FindInt8(kPlayerField, &player) == B_OK && IsPlayer(player)) {
        record.player = player;
    }
    bool flag = false;
    if (message.FindBool(kRememberTextField, &flag) == B_OK) {
        record.rememberText = flag;
    }
    if (message.FindBool(kRememberPopupField, &flag) == B_OK) {
        record.rememberPopup = flag;
    }
    for (const query::Criterion& row : query::kCriteria) {
        const size_t at = size_t(row.row);
        std::string text;
        if (message.FindString(row.textKey, &text) == B_OK) {
            record.texts[at] = std::move(text);
        }
        int8 code = 0;
        // Text and code are judged separately, so a bad code is dropped while the row's text is
        // kept.
        if (message.FindInt8(row.popupKey, &code) == B_OK && IsOperatorCode(row.row, code)) {
            record.codes[at] = code;
        }
    }
    return record;
}

BMessage Encode(const SettingsRecord& record) {
    BMessage message(0);
    message.AddPoint(kWindowLocationField, record.winloc.value_or(kDefaultWindowLocation));
    message.AddInt8(kPlayerField, record.player.value_or(2));
    message.AddBool(kRememberTextField, record.rememberText.value_or(true));
    message.AddBool(kRememberPopupField, record.rememberPopup.value_or(true));
    for (const query::Criterion& row : query::kCriteria) {
        message.AddString(row.textKey, record.texts[size_t(row.row)].value_or(""));
    }
    // A second loop, because the codes are stored after all the texts; merging the loops would
    // interleave them and change the field order.
    for (const query::Criterion& row : query::kCriteria) {
        message.AddInt8(row.popupKey, record.codes[size_t(row.row)].value_or(row.defaultCode));
    }
    return message;
}

}  // namespace settings
