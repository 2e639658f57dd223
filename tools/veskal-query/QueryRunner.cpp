#include "veskal-query/QueryRunner.h"

#include <cstring>
#include <limits>
#include <memory>

#include "platform/storage/predicate/IcuFunctions.h"
#include "platform/storage/query/Query.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/storage/store/ValueTypes.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "query/AudioIndexes.h"

namespace veskal_query {
namespace {

std::string Text(const StoredAttribute& attribute) {
    std::string text = attribute.bytes;
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

// The texts the window shows, and where each goes.
struct ShownText {
    query::AudioField field;
    std::string Match::*member;
};
constexpr ShownText kShownTexts[] = {
    {query::AudioField::Artist, &Match::artist},   {query::AudioField::Title, &Match::title},
    {query::AudioField::Album, &Match::album},     {query::AudioField::Genre, &Match::genre},
    {query::AudioField::Comment, &Match::comment},
};

// The numbers the window shows, and where each goes.
struct ShownNumber {
    query::AudioField field;
    std::optional<int32> Match::*member;
};
constexpr ShownNumber kShownNumbers[] = {
    {query::AudioField::Year, &Match::year},
    {query::AudioField::Track, &Match::track},
};

// The shown values of a match looked up in the store: for a volume whose indexes do not
// hold them all.
void FillValues(IndexStore& store, Match* match) {
    StoredFile file;
    if (store.GetFile(match->path, &file) != B_OK) {
        return;
    }
    for (const StoredAttribute& attribute : file.attributes) {
        for (const ShownText& shown : kShownTexts) {
            if (attribute.name == query::AudioName(shown.field)) {
                match->*shown.member = Text(attribute);
            }
        }
        for (const ShownNumber& shown : kShownNumbers) {
            if (attribute.name == query::AudioName(shown.field) && attribute.type == B_INT32_TYPE &&
                attribute.bytes.size() == sizeof(int32)) {
                int32 number = 0;
                std::memcpy(&number, attribute.bytes.data(), sizeof number);
                match->*shown.member = number;
            }
        }
    }
}

// Whether the volume's indexes hold every shown value, so that the query that found a
// match gives them as well: an index of strings for each text, one of integers for the year.
bool ShownByTheQuery(const BQuery& search) {
    type_code type = 0;
    for (const ShownText& shown : kShownTexts) {
        if (search.GetIndexType(query::AudioName(shown.field), &type) != B_OK ||
            FamilyOf(type) != ValueFamily::String) {
            return false;
        }
    }
    for (const ShownNumber& shown : kShownNumbers) {
        if (search.GetIndexType(query::AudioName(shown.field), &type) != B_OK ||
            FamilyOf(type) != ValueFamily::Integer) {
            return false;
        }
    }
    return true;
}

// The shown values of the match the query gave last, as its volume's index holds them.
void FillValues(const BQuery& search, Match* match) {
    predicate::Value value;
    for (const ShownText& shown : kShownTexts) {
        if (search.GetIndexedValue(query::AudioName(shown.field), &value) == B_OK &&
            value.kind == predicate::Value::Kind::String) {
            match->*shown.member = std::string(value.text);
        }
    }
    for (const ShownNumber& shown : kShownNumbers) {
        if (search.GetIndexedValue(query::AudioName(shown.field), &value) == B_OK &&
            value.kind == predicate::Value::Kind::Integer &&
            value.integer >= std::numeric_limits<int32>::min() &&
            value.integer <= std::numeric_limits<int32>::max()) {
            match->*shown.member = int32(value.integer);
        }
    }
}

}  // namespace

status_t CheckPredicate(const std::string& predicate, std::string* reason) {
    return CheckPredicate(predicate::Parsed(predicate), predicate, reason);
}

namespace {

// A query of tens of kilobytes, said whole, buries every other line of the terminal: one
// line of it is enough to recognise it, with its length for the rest.
std::string Excerpt(const std::string& predicate) {
    constexpr std::size_t kShown = 200;
    if (predicate.size() <= kShown) {
        return predicate;
    }
    std::size_t end = kShown;
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(predicate[end]) & 0xC0) == 0x80) {
        --end;
    }
    return predicate.substr(0, end) + "... (" + std::to_string(predicate.size()) +
           " bytes, cut after " + std::to_string(end) + ")";
}

}  // namespace

status_t CheckPredicate(const predicate::Parsed& parsed, const std::string& predicate,
                        std::string* reason) {
    if (parsed.TooLong()) {
        *reason = "the query is " + std::to_string(predicate.size()) +
                  " bytes long; a search takes at most " + std::to_string(predicate::kMaxLength);
        return B_BAD_VALUE;
    }
    const status_t status = parsed.Status();
    if (status == B_NO_INIT) {
        *reason = "the query is empty";
    } else if (status == B_MISSING_LIBRARY) {
        predicate::IcuStatus(reason);
    } else if (status != B_OK) {
        *reason = "malformed query: " + Excerpt(predicate);
    }
    return status;
}

namespace {

// Why a volume's search failed, with what to do where that is known.
std::string Problem(const BVolume& volume, status_t status) {
    std::string text = "volume \"" + volume.Name() + "\" (" + volume.RootPath() + "): ";
    const std::string blocking =
        status == B_NOT_A_REGULAR_FILE ? IndexStore::NotARegularFile(volume) : "";
    if (status == B_MISSING_LIBRARY) {
        std::string reason;
        predicate::IcuStatus(&reason);
        return text + reason;
    }
    if (blocking.empty()) {
        return text + StatusText(status);
    }
    return text + "its index store cannot be read: " + blocking +
           " is not a regular file (a link, folder, pipe or device is in its place): move it "
           "away";
}

// Runs the predicate on every volume; `started` is called once a volume's query runs and
// gives what to call for each of its matches. The predicate is parsed once; each volume's
// query takes the tree.
status_t EachVolume(
    const std::string& predicate, predicate::Matching matching,
    const std::function<std::function<void(const entry_ref&)>(const BVolume&, const BQuery&)>&
        started,
    std::vector<std::string>* problems) {
    const predicate::Parsed parsed(predicate);
    std::string reason;
    if (const status_t status = CheckPredicate(parsed, predicate, &reason); status != B_OK) {
        problems->push_back(reason);
        return status;
    }
    BVolumeRoster roster;
    BVolume volume;
    bool searched = false;
    bool anyStore = false;  // a volume with a (finished) index store
    while (roster.GetNextVolume(&volume) == B_OK) {
        if (!volume.KnowsQuery()) {
            continue;
        }
        searched = true;
        // Through the connection the volume's query then reads: the store is opened once.
        anyStore = anyStore || IndexStore::AnsweringStatus(volume) != B_ENTRY_NOT_FOUND;
        BQuery query;
        status_t status = query.SetVolume(&volume);
        if (status == B_OK) {
            status = query.SetPredicate(parsed);
        }
        if (status == B_OK) {
            status = query.SetMatching(matching);
        }
        if (status == B_OK) {
            status = query.Fetch();
        }
        if (status == B_BAD_INDEX) {
            continue;  // nothing indexed there
        }
        if (status != B_OK) {
            problems->push_back(Problem(volume, status));
            continue;
        }
        const std::function<void(const entry_ref&)> found = started(volume, query);
        entry_ref ref;
        while (query.GetNextRef(&ref) == B_OK) {
            found(ref);
        }
    }
    // Not one store (or only empty and unfinished ones): the answer says nothing of the music.
    if (searched && !anyStore && problems->empty()) {
        problems->push_back(
            "no volume has an index store to answer from yet: `ostrell index FOLDER` indexes "
            "the music in a folder");
    }
    return B_OK;
}

}  // namespace

status_t RunQuery(const std::string& predicate, bool values, predicate::Matching matching,
                  std::vector<Match>* matches, std::vector<std::string>* problems) {
    std::unique_ptr<IndexStore> store;
    return EachVolume(
        predicate, matching,
        [&](const BVolume& volume, const BQuery& search) -> std::function<void(const entry_ref&)> {
            // The values come with the matches where the volume indexes them all, and are
            // looked up in the store one match at a time where it does not.
            const bool fromQuery = values && ShownByTheQuery(search);
            store.reset();
            if (values && !fromQuery && IndexStore::OpenAnswering(volume, &store) != B_OK) {
                store.reset();
            }
            return [&, fromQuery](const entry_ref& ref) {
                Match match;
                match.path = ref.Path();
                match.ref = ref;
                if (fromQuery) {
                    FillValues(search, &match);
                } else if (store) {
                    FillValues(*store, &match);
                }
                matches->push_back(std::move(match));
            };
        },
        problems);
}

status_t ForEachMatch(const std::string& predicate, predicate::Matching matching,
                      const std::function<void(const entry_ref&)>& found,
                      std::vector<std::string>* problems) {
    return EachVolume(
        predicate, matching, [&](const BVolume&, const BQuery&) { return found; }, problems);
}

}  // namespace veskal_query
