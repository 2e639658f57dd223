#include "delivery/StatusLine.h"

#include "platform/app/Roster.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace delivery {

namespace {

std::string Files(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string Volumes(const std::vector<std::string>& names) {
    std::string text = names.size() == 1 ? "volume " : "volumes ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text;
}

}  // namespace

std::string NothingFoundText(const SearchReport& search) {
    if (search.tooLong) {
        return "The search is too long: a search takes at most 65536 bytes";
    }
    if (!search.hadPredicate) {
        return "The search command had no search in it";
    }
    if (!search.unindexed.empty()) {
        return "No indexes on " + Volumes(search.unindexed) + ": run ostrell index FOLDER";
    }
    if (!search.failed.empty()) {
        return "The search failed on volume " + search.failed.front().first + ": " +
               StatusText(search.failed.front().second);
    }
    return "No files found";
}

std::string PlayStatus(const SearchReport& search, const PlayResult& play) {
    switch (play.kind) {
        case PlayResult::Kind::NothingFound:
            return NothingFoundText(search);
        case PlayResult::Kind::NoPlayer:
            return Files(play.files) + " found — no player is chosen";
        case PlayResult::Kind::Launched:
            break;
    }
    if (play.status == B_LAUNCH_FAILED_APP_NOT_FOUND) {
        return be_roster->FailureText(play.signature.c_str(), play.status);
    }
    if (play.status != B_OK) {
        return Files(play.files) +
               " found — not sent: " + be_roster->FailureText(play.signature.c_str(), play.status);
    }
    std::string name = be_roster->AppName(play.signature.c_str());
    if (name.empty()) {
        name = play.signature;
    }
    return Files(play.files) + " found — sent to " + name;
}

std::string ListStatus(const SearchReport& search, const ListResult& list) {
    switch (list.kind) {
        case ListResult::Kind::NothingFound:
            return NothingFoundText(search);
        case ListResult::Kind::NotCreated:
            if (list.status == B_ENTRY_NOT_FOUND) {
                return "Playlist could not be written: Desktop folder is missing";
            }
            return "Playlist could not be written: " + StatusText(list.status);
        case ListResult::Kind::Written:
            break;
    }
    return Files(list.files) + " written to " + list.name + " on the Desktop";
}

std::string QueryStatus(const QueryResult& query) {
    switch (query.kind) {
        case QueryResult::Kind::NoPredicate:
            return "The search command had no search in it";
        case QueryResult::Kind::TooLong:
            return "The search is too long: a search takes at most 65536 bytes";
        case QueryResult::Kind::NotCreated:
            return "Query could not be saved: " + StatusText(query.status);
        case QueryResult::Kind::Opened:
            break;
    }
    if (query.status != B_OK) {
        return "Query saved, but it could not be opened: " + StatusText(query.status);
    }
    return "Query saved — opened in the results window";
}

}  // namespace delivery
