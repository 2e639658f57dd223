#include "delivery/VolumeSearch.h"

#include <cctype>
#include <string>
#include <utility>

#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "diag/Trace.h"
#include "platform/app/Alert.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"
#include "query/AudioIndexes.h"
#include "settings/MatchingSetting.h"

namespace delivery {

namespace {

// Whether a value of a Year term is no number, nor a pattern that a number's decimal text
// could match ('199*').
bool NoYear(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    for (const char c : value) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && std::string_view("+-*?[]^\\ ").find(c) == std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The value as the user typed it: the form writes each letter as a class of both its cases
// ("[nN]"), shown as the letter.
std::string AsTyped(const std::string& value) {
    std::string typed;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
        if (value[i] == '[' && i + 3 < value.size() && value[i + 3] == ']' &&
            value[i + 1] != value[i + 2] && lower(value[i + 1]) == lower(value[i + 2])) {
            typed += value[i + 1];
            i += 3;
        } else {
            typed += value[i];
        }
    }
    return typed;
}

std::string YearNotNumber(const predicate::Node* node) {
    if (node == nullptr) {
        return {};
    }
    if (node->kind == predicate::Node::Kind::Term) {
        const std::string typed = AsTyped(node->term.value);
        return node->term.attribute == query::AudioName(query::AudioField::Year) && NoYear(typed)
                   ? typed
                   : std::string();
    }
    for (const auto& child : node->children) {
        std::string value = YearNotNumber(child.get());
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

// The volume as the file manager names it: its label, else its mount folder.
std::string ShownName(const BVolume& volume) {
    const std::string& root = volume.RootPath();
    const size_t slash = root.rfind('/');
    const std::string folder = slash == std::string::npos ? root : root.substr(slash + 1);
    return volume.Name().empty() || volume.Name() == folder ? root : volume.Name();
}

}  // namespace

void GetFiles(const BMessage& command, RefList& refList) {
    GetFilesReporting(command, refList);
}

SearchReport GetFilesReporting(const BMessage& command, RefList& refList) {
    SearchReport report;
    std::string predicate;
    status_t status = command.FindString(kPredicateField, &predicate);
    if (status != B_OK) {
        beep();
        diag::ErrorCheck("message->FindString(predicate)\n", status);
        return report;
    }
    if (predicate.size() > predicate::kMaxLength) {
        // Refused before anything else is done with it, its trace line included.
        beep();
        diag::ErrorCheck("the predicate is longer than the 65536 bytes a search takes\n",
                         B_BAD_VALUE);
        report.tooLong = true;
        return report;
    }
    report.hadPredicate = true;
    diag::trace::GotPredicate(predicate);
    const std::size_t before = refList.Count();
    // Parsed once; each volume's query takes the tree.
    const predicate::Parsed parsed(predicate);
    report.yearNotNumber = YearNotNumber(parsed.Tree());
    const predicate::Matching matching = settings::MatchingSettingReported();

    BVolumeRoster roster;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        // Query support is the only test: read-only volumes and volumes without attributes
        // are searched as well, since their index stores answer for them.
        if (!volume.KnowsQuery()) {
            continue;
        }
        BQuery query;
        // Every step is tried even after an earlier one failed, and each failure is reported
        // on its own; a query that was not started simply returns nothing below.
        if ((status = query.SetVolume(&volume)) != B_OK) {
            diag::ErrorCheck("SetVolume: ", status);
        }
        if ((status = query.SetPredicate(parsed)) != B_OK) {
            diag::ErrorCheck("SetPredicate: ", status);
        }
        query.SetMatching(matching);
        status = query.Fetch();
        if (status != B_OK) {
            diag::ErrorCheck("Fetch: ", status);
        }
        // A volume that could hold music is named when nothing answers for it yet, whether
        // its query failed for want of an index or ran on the built-in ones alone.
        const bool unindexed =
            status == B_BAD_INDEX || (status == B_OK && !IndexStore::Answers(volume));
        if (unindexed && !volume.IsSystemRoot()) {
            report.unindexed.push_back({ShownName(volume), volume.RootPath(), volume.HoldsHome()});
        } else if (status != B_OK && !unindexed) {
            report.failed.emplace_back(ShownName(volume), status);
            if (status == B_NOT_A_REGULAR_FILE && report.blockedBy.empty()) {
                report.blockedBy = IndexStore::NotARegularFile(volume);
            }
        }
        entry_ref ref;
        // The query answers only files it has found in their folders just now.
        while (query.GetNextRef(&ref) == B_OK) {
            refList.AppendFound(std::move(ref));
            ref = entry_ref();
        }
    }
    report.found = refList.Count() - before;
    return report;
}

}  // namespace delivery
