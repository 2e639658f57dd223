// The trace lines of normal operation, all in one place. Each function prints its line on
// standard output with one call of the formatted output, so lines of the two threads never
// split inside a piece.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

namespace diag::trace {

// Quiet: no trace line is written at all (the program started from its desktop entry, whose
// output a desktop keeps in its journal). Off at start. Set before any thread prints.
void SetQuiet(bool quiet);
bool Quiet();

void MakePredicate();                             // "MakePredicate()\n"
void Append();                                    // "Append()\n"
void UnCase();                                    // "UnCase()\n"
void NewString(const std::string& folded);        // "New string: '%s'\n"
void Predicate(const std::string& predicate);     // "Predicate:\n%s\n"
void GetPlayer();                                 // "GetPlayer()\n"
void Query();                                     // "Query()\n"
void GotPredicate(const std::string& predicate);  // "Got predicate: %s\n"
void Label(const char* label);                    // "Label: %s\n"
void Artist(const char* label);                   // "Artist: %s\n"

// "Found RememberText: " or "Did not find RememberText: ", then "TRUE\n" or "FALSE\n".
// `flag` is "RememberText" or "RememberPopup".
void RememberFlag(const char* flag, bool found, bool value);

// "<row>: %d\n" for the restored operator code of a row ("name", "artist", ...).
void OperatorCode(const char* row, int code);

void ExistAllIndexIn();           // "ExistAllIndex2() in\n"
void Volume(const char* name);    // "Volume: %s\n"
void NoIndex(const char* index);  // "no %s index\n" ("no Audio:Artist index\n")
void ExistAllIndexOut();          // "ExistAllIndex2() out\n"

}  // namespace diag::trace
