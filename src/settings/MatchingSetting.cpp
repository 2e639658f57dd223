/*
 * Reads the matching setting afresh at each call and maps its word to a predicate::Matching.
 * MatchingSetting hands a problem back as text, and MatchingSettingReported prints that text. An
 * unknown word yields Accents, as an empty value does, but only the unknown word counts as a
 * problem.
 */
#include "settings/MatchingSetting.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/app/ProgramName.h"
#include "platform/storage/files/ConfigFile.h"

namespace settings {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

predicate::Matching MatchingSetting(std::string* problem) {
    if (problem != nullptr) {
        problem->clear();
    }
    config::ConfigFile conf;
    conf.Read();
    const std::string value = conf.Value("matching");
    const std::string word = Lower(value);
    if (word.empty() || word == "accents") {
        return predicate::Matching::Accents;
    }
    if (word == "exact") {
        return predicate::Matching::Exact;
    }
    if (problem != nullptr) {
        *problem = conf.Path() + ": unknown matching \"" + value +
                   "\" (accents or exact); searching with accents";
    }
    return predicate::Matching::Accents;
}

predicate::Matching MatchingSettingReported() {
    std::string problem;
    const predicate::Matching matching = MatchingSetting(&problem);
    if (!problem.empty()) {
        static std::mutex mutex;
        static std::set<std::string> said;
        const std::lock_guard<std::mutex> guard(mutex);
        // insert tells whether the text is new, so a repeated problem stays silent while a
        // different wrong value is still reported; the lock guards the set when several threads
        // search.
        if (said.insert(problem).second) {
            std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), problem.c_str());
        }
    }
    return matching;
}

}  // namespace settings
