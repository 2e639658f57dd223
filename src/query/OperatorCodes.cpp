/*
 * Finds an operator's code by walking one table that holds the labels of both menus, so a caller
 * need not say which menu the label came from.
 */
#include "query/OperatorCodes.h"

#include <cstring>

#include "diag/Trace.h"

namespace query {

namespace {

struct Labelled {
    const char* label;
    int8 code;
};

// Labels are unique here but codes are not: 2 and 3 each appear twice, so a code leads back to a
// label only together with its menu.
constexpr Labelled kLabels[] = {
    {"is", kIs},
    {"is not", kIsNot},
    {"contains", kContains},
    {"does not contain", kDoesNotContain},
    {"starts", kStarts},
    {"does not start", kDoesNotStart},
    {"ends", kEnds},
    {"does not end", kDoesNotEnd},
    {"before", kBefore},
    {"after", kAfter},
};

}  // namespace

int8 LabelToInt8(const char* label) {
    diag::trace::Label(label);
    if (label == nullptr) {
        return kNoOperator;
    }
    for (const Labelled& entry : kLabels) {
        if (std::strcmp(label, entry.label) == 0) {
            return entry.code;
        }
    }
    return kNoOperator;
}

}  // namespace query
