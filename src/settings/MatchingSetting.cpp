/*
 * Maps the configured word to a matching mode; a missing and an unknown word both give accents,
 * but only the unknown one is reported.
 */
#include "settings/MatchingSetting.h"

#include "platform/storage/files/ConfigFile.h"

namespace settings {

predicate::Matching MatchingSetting(std::string* problem) {
    if (problem != nullptr) {
        problem->clear();
    }
    config::ConfigFile conf;
    conf.Read();
    const std::string value = conf.Value("matching");
    if (value.empty() || value == "accents") {
        return predicate::Matching::Accents;
    }
    // The comparison is case-sensitive, so "Exact" counts as unknown and searches run with
    // accents.
    if (value == "exact") {
        return predicate::Matching::Exact;
    }
    if (problem != nullptr) {
        *problem = conf.Path() + ": unknown matching \"" + value +
                   "\" (accents or exact); searching with accents";
    }
    return predicate::Matching::Accents;
}

}  // namespace settings
