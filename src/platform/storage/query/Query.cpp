#include "platform/storage/query/Query.h"

#include <cstring>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/volumes/VolumeBackend.h"
#include "platform/support/Errors.h"

BQuery::BQuery() = default;
BQuery::~BQuery() = default;

status_t BQuery::SetVolume(const BVolume* volume) {
    if (cursor_) {
        return B_NOT_ALLOWED;
    }
    volumeSet_ = false;
    if (volume == nullptr || volume->InitCheck() != B_OK) {
        return B_BAD_VALUE;
    }
    const status_t status = ActiveVolumeBackend()->BindQuery(*volume);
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
    predicateSet_ = false;
    predicate_.clear();
    if (predicate == nullptr || std::strlen(predicate) > predicate::kMaxLength) {
        return B_BAD_VALUE;
    }
    // Only an empty predicate is refused here; a malformed one is Fetch's to report.
    std::unique_ptr<predicate::Node> tree;
    if (predicate::Parse(predicate, &tree) == B_NO_INIT) {
        return B_NO_INIT;
    }
    const status_t status = ActiveVolumeBackend()->CheckPredicate(volume_, predicate);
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
    std::unique_ptr<predicate::Node> tree;
    status_t status = predicate::Parse(predicate_, &tree);
    if (status != B_OK) {
        return status == B_NO_INIT ? B_NO_INIT : B_BAD_VALUE;
    }
    std::unique_ptr<QueryCursor> cursor;
    status = ActiveVolumeBackend()->StartQuery(volume_, *tree, matching_, &cursor);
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
    return cursor_->Next(ref);
}

status_t BQuery::Clear() {
    cursor_.reset();
    volume_.Unset();
    volumeSet_ = false;
    predicate_.clear();
    predicateSet_ = false;
    matching_ = predicate::Matching::Accents;
    return B_OK;
}
