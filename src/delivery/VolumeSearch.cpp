#include "delivery/VolumeSearch.h"

#include <string>
#include <utility>

#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "diag/Trace.h"
#include "platform/app/Alert.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"
#include "settings/MatchingSetting.h"

namespace delivery {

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
        if ((status = query.Fetch()) != B_OK) {
            diag::ErrorCheck("Fetch: ", status);
            char name[B_FILE_NAME_LENGTH] = {};
            if (volume.GetName(name) != B_OK) {
                name[0] = '\0';
            }
            if (status == B_BAD_INDEX) {
                report.unindexed.emplace_back(name);
            } else {
                report.failed.emplace_back(name, status);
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
