// The functions of ICU, the Unicode library, that folding calls, taken from the library when
// a text that is not ASCII is first folded rather than by the dynamic loader as the program
// starts: a search with an ASCII pattern against a snapshot image never needs them, and
// mapping ICU and its 30 MB of data costs a start more than the search itself. The library is
// the one the build linked against (its exact file name, so that the versioned names the ICU
// headers give its functions are found in it); a process that linked ICU itself (ostrell) gets
// the same copy. UTF-8 and UTF-16 decoding are macros of ICU's headers and need no library.
#pragma once

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <string>

#include "platform/support/SupportDefs.h"

namespace predicate {

struct IcuFunctions {
    decltype(&unorm2_getNFKDInstance) getNfkdInstance = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    decltype(&u_strFoldCase) strFoldCase = nullptr;
    decltype(&u_foldCase) foldCase = nullptr;
    decltype(&u_getCombiningClass) getCombiningClass = nullptr;
    decltype(&u_charType) charType = nullptr;
};

// The functions, the library loaded on the first call (once, whichever thread comes first);
// null when it cannot be loaded or lacks one of them, and every later call says the same.
const IcuFunctions* Icu();

// B_OK while nothing has needed the library or it was loaded; B_MISSING_LIBRARY once it could
// not be, with *reason (when given) naming the library and the loader's reason.
status_t IcuStatus(std::string* reason = nullptr);

// The library's file name as the build found it ("libicuuc.so.72").
const char* IcuLibraryName();

// Makes the first load open this file instead, so that a test can show what a process whose
// library is gone answers. Only before anything is folded; the name must outlive the process.
void SetIcuLibraryForTesting(const char* fileName);

}  // namespace predicate
