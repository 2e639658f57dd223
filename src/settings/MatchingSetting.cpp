#include "settings/MatchingSetting.h"

#include "settings/ConfFile.h"

namespace settings {

predicate::Matching MatchingSetting(std::string* problem) {
    if (problem != nullptr) {
        problem->clear();
    }
    const std::optional<std::string> value = ConfValue("matching");
    if (!value || *value == "accents") {
        return predicate::Matching::Accents;
    }
    if (*value == "exact") {
        return predicate::Matching::Exact;
    }
    if (problem != nullptr) {
        *problem = ConfPath() + ": unknown matching \"" + *value +
                   "\" (accents or exact); searching with accents";
    }
    return predicate::Matching::Accents;
}

}  // namespace settings
