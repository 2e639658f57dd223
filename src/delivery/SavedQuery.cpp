#include "delivery/SavedQuery.h"

#include <cstring>
#include <string>

#include "delivery/QueryFileFormat.h"
#include "delivery/SearchCommand.h"
#include "diag/StatusReport.h"
#include "diag/Trace.h"
#include "platform/app/Alert.h"
#include "platform/app/Roster.h"
#include "platform/storage/files/Directory.h"
#include "platform/storage/files/Entry.h"
#include "platform/storage/files/File.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/predicate/Predicate.h"

namespace delivery {

QueryResult Query(const BMessage& command) {
    QueryResult result;
    diag::trace::Query();
    std::string predicate;
    const status_t status = command.FindString(kPredicateField, &predicate);
    if (status != B_OK) {
        beep();
        diag::ErrorCheck("message->FindString(predicate)\n", status);
        return result;
    }
    if (predicate.size() > predicate::kMaxLength) {
        // Refused before anything else is done with it, its trace line included.
        beep();
        diag::ErrorCheck("the predicate is longer than the 65536 bytes a search takes\n",
                         B_BAD_VALUE);
        result.kind = QueryResult::Kind::TooLong;
        return result;
    }
    diag::trace::GotPredicate(predicate);

    BDirectory directory(TranslatePath(kQueryDirectory).c_str());
    BFile file;
    if (const status_t created = directory.CreateFile(kQueryFileName, &file, false);
        created != B_OK) {
        beep();
        result.kind = QueryResult::Kind::NotCreated;
        result.status = directory.InitCheck() != B_OK ? directory.InitCheck() : created;
        return result;
    }
    // The viewer reads these when it opens the file, so they are in place, and its old view
    // state gone, before the open request; their results are not examined.
    file.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, kQueryFileType,
                   std::strlen(kQueryFileType) + 1);
    file.WriteAttr(kQueryAttribute, B_STRING_TYPE, 0, predicate.c_str(), predicate.size() + 1);
    file.RemoveAttr(kViewStateAttribute);
    // Like the attributes, the data is not checked: the viewer needs only them.
    const std::string data = kQueryDataHeader + predicate + '\n';
    file.Write(data.data(), data.size());

    BEntry entry(TranslatePath(kQueryFilePath).c_str(), false);
    entry_ref ref;
    entry.GetRef(&ref);
    result.kind = QueryResult::Kind::Opened;
    result.status = be_roster->Launch(&ref);
    if (result.status != B_OK) {
        beep();
    }
    return result;
}

}  // namespace delivery
