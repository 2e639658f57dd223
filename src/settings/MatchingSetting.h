// How searches meet tag values: the line "matching = accents" (the default: case and accents
// ignored, in every script) or "matching = exact" (bytes for bytes) of mp3veskal.conf
// (config::ConfigFile). The program's searches and veskal-query's both follow it.
#pragma once

#include <string>

#include "platform/storage/predicate/Predicate.h"

namespace settings {

// The configured matching. An unknown value gives the default, and *problem (when given)
// says so in words; otherwise *problem is cleared.
predicate::Matching MatchingSetting(std::string* problem = nullptr);

}  // namespace settings
