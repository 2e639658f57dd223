// BQuery: a one-shot query of one volume's index store.
//
// Statuses: SetPredicate of a predicate longer than predicate::kMaxLength gives B_BAD_VALUE;
// SetPredicate(""), or Fetch before a volume and a predicate are set, give
// B_NO_INIT; a malformed predicate makes Fetch fail with B_BAD_VALUE; a predicate that no
// index of the volume can answer makes Fetch fail with B_BAD_INDEX. GetNextRef answers
// B_ENTRY_NOT_FOUND at the end, and at once on a query that was not started. These are the
// statuses of a predicate's parse wherever a search runs: a search of several volumes parses
// the predicate once (predicate::Parsed) and hands it to each volume's query.
#pragma once

#include <memory>
#include <string>

#include "platform/storage/files/EntryRef.h"
#include "platform/storage/predicate/Parsed.h"
#include "platform/storage/volumes/Volume.h"

class QueryCursor;

class BQuery {
public:
    BQuery();
    ~BQuery();
    BQuery(const BQuery&) = delete;
    BQuery& operator=(const BQuery&) = delete;

    status_t SetVolume(const BVolume* volume);
    status_t SetPredicate(const char* predicate);
    status_t SetPredicate(const predicate::Parsed& predicate);
    // How string terms meet values (Predicate.h): folded as well, unless set to exact.
    // B_NOT_ALLOWED once fetched.
    status_t SetMatching(predicate::Matching matching);
    status_t Fetch();
    // The next match, in path order, checked to still exist.
    status_t GetNextRef(entry_ref* ref);
    // The value that the volume's index of the attribute holds for the match GetNextRef gave
    // last, read from what the query was answered from (no lookup of its own); its text stays
    // valid until the query is cleared. B_BAD_INDEX when the volume has no such index,
    // B_ENTRY_NOT_FOUND when the match has no value of the index's family, B_BAD_DATA when
    // the part of the saved image that holds it is damaged, B_NO_INIT before the first match.
    status_t GetIndexedValue(const char* attribute, predicate::Value* value) const;
    // The type of the volume's index of the attribute, once fetched: B_BAD_INDEX when it has
    // none, B_NO_INIT before Fetch.
    status_t GetIndexType(const char* attribute, type_code* type) const;
    status_t Clear();

private:
    BVolume volume_;
    bool volumeSet_ = false;
    predicate::Parsed predicate_;
    bool predicateSet_ = false;
    predicate::Matching matching_ = predicate::Matching::Accents;
    std::unique_ptr<QueryCursor> cursor_;
};
