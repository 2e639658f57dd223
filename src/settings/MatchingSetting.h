// How searches meet tag values: the line "matching = accents" (the default: case and accents
// ignored, in every script) or "matching = exact" (bytes for bytes) of mp3veskal.conf
// (config::ConfigFile). The program's searches and veskal-query's both follow it.
#pragma once

#include <string>

#include "platform/storage/predicate/Predicate.h"

namespace settings {

// The configured matching; the value is taken whatever its case ("Exact" is exact). An
// unknown value gives the default, and *problem (when given) says so in words; otherwise
// *problem is cleared.
predicate::Matching MatchingSetting(std::string* problem = nullptr);

// The same, for a program that reads the setting at each search: a problem with it is said
// on standard error ("<program>: " and the text of MatchingSetting), once a run for each
// text, not at every search.
predicate::Matching MatchingSettingReported();

}  // namespace settings
