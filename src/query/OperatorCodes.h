// The operator codes: an operator choice is stored, and its menu item marked, by its
// position in the row's operator menu, counting from 0. The text and the year lists share
// codes by position only (2 is "contains" or "before", 3 "does not contain" or "after").
#pragma once

#include <array>
#include <span>

#include "platform/support/SupportDefs.h"

namespace query {

enum class OperatorList : uint8 { Text, Year };

inline constexpr int8 kIs = 0;
inline constexpr int8 kIsNot = 1;
inline constexpr int8 kContains = 2;
inline constexpr int8 kDoesNotContain = 3;
inline constexpr int8 kStarts = 4;
inline constexpr int8 kDoesNotStart = 5;
inline constexpr int8 kEnds = 6;
inline constexpr int8 kDoesNotEnd = 7;
inline constexpr int8 kBefore = 2;
inline constexpr int8 kAfter = 3;
// What LabelToInt8 answers for a text that is no operator's label.
inline constexpr int8 kNoOperator = -1;

// The menus, in menu order.
inline constexpr std::array<const char*, 8> kTextOperators = {
    "is",     "is not",         "contains", "does not contain",
    "starts", "does not start", "ends",     "does not end"};
inline constexpr std::array<const char*, 4> kYearOperators = {"is", "is not", "before", "after"};

constexpr std::span<const char* const> Operators(OperatorList list) {
    return list == OperatorList::Year ? std::span<const char* const>(kYearOperators)
                                      : std::span<const char* const>(kTextOperators);
}

// The code of an operator label: exact, case-sensitive, whole-string comparison against
// "is", "is not", the other text operators, "before", "after", in that order; -1 for any
// other text (and for null). Prints "Label: %s\n" first.
int8 LabelToInt8(const char* label);

}  // namespace query
