/*
 * Holds a search's volume, predicate and matching until Fetch trades them for a cursor, then
 * passes reads on to it. The cursor doubles as the state: while it exists the setters and Fetch
 * answer B_NOT_ALLOWED, and only Clear frees the query for reuse. Volume and predicate may be set
 * in either order, but both must be set before Fetch.
 */
#include "platform/storage/query/Query.h"

#include "platform/storage/query/QueryBackend.h"
#include "platform/support/Errors.h"

// Defined here because the header only declares QueryCursor, and unique_ptr needs the complete
// type to delete it.
BQuery::BQuery() = default;
BQuery::~BQuery() = default;

status_t BQuery::SetVolume(const BVolume* volume) {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    // Unset first, so a refused volume leaves the query unbound rather than on the earlier one.
    volumeSet_ = false;
    if (volume == nullptr || volume->InitCheck() != B_OK) {
        return B_BAD_VALUE;
    }
    const status_t status = ActiveQueryBackend()->BindQuery(*volume);
    if (status != B_OK) {
        return status;
    }
    volume_ = *volume;
    volumeSet_ = true;
    return B_OK;
}

status_t BQuery::SetPredicate(const char* predicate) {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    if (predicate == nullptr) {
        predicateSet_ = false;
        predicate_ = predicate::Parsed();
        return B_BAD_VALUE;
    }
    return SetPredicate(predicate::Parsed(predicate));
}

status_t BQuery::SetPredicate(const predicate::Parsed& predicate) {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    predicateSet_ = false;
    predicate_ = predicate::Parsed();
    if (predicate.TooLong()) {
        return B_BAD_VALUE;
    }
    // Only an empty predicate is refused here; a malformed one is Fetch's to report.
    if (predicate.Status() == B_NO_INIT) {
        return B_NO_INIT;
    }
    // The volume may still be unset here; a later SetVolume does not repeat this check.
    const status_t status = ActiveQueryBackend()->CheckPredicate(volume_);
    if (status != B_OK) {
        return status;
    }
    predicate_ = predicate;
    predicateSet_ = true;
    return B_OK;
}

status_t BQuery::SetMatching(predicate::Matching matching) {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    matching_ = matching;
    return B_OK;
}

status_t BQuery::Fetch() {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    if (!volumeSet_ || !predicateSet_) {
        return B_NO_INIT;
    }
    if (predicate_.Status() != B_OK) {
        return predicate_.Status();
    }
    // Kept local until the start succeeds: after a failure cursor_ is still null, so the settings
    // can be changed and Fetch tried again.
    std::unique_ptr<QueryCursor> cursor;
    const status_t status =
        ActiveQueryBackend()->StartQuery(volume_, *predicate_.Tree(), matching_, &cursor);
    if (status != B_OK) {
        return status;
    }
    cursor_ = std::move(cursor);
    return B_OK;
}

status_t BQuery::GetNextRef(entry_ref* ref) {
    if (ref == nullptr) {
        return B_BAD_VALUE;
    }
    if (!cursor_) {
        return B_ENTRY_NOT_FOUND;
    }
    // Reaching the end keeps the cursor, so the query stays locked until Clear.
    return cursor_->Next(ref);
}

status_t BQuery::GetIndexedValue(const char* attribute, predicate::Value* value) const {
    if (attribute == nullptr || value == nullptr) {
        return B_BAD_VALUE;
    }
    if (!cursor_) {
        return B_NO_INIT;
    }
    return cursor_->IndexedValue(attribute, value);
}

status_t BQuery::GetIndexType(const char* attribute, type_code* type) const {
    if (attribute == nullptr || type == nullptr) {
        return B_BAD_VALUE;
    }
    if (!cursor_) {
        return B_NO_INIT;
    }
    return cursor_->IndexType(attribute, type);
}

status_t BQuery::Clear() {
    // Ends the lock on the setters, and the life of any text GetIndexedValue gave out.
    cursor_.reset();
    volume_.Unset();
    volumeSet_ = false;
    predicate_ = predicate::Parsed();
    predicateSet_ = false;
    matching_ = predicate::Matching::Accents;
    return B_OK;
}
