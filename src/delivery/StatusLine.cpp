#include "delivery/StatusLine.h"

#include <cctype>
#include <string_view>

#include "platform/app/Roster.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace delivery {

namespace {

std::string Files(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// A folder as it is typed after "ostrell index": quoted where a shell would split it.
std::string Typed(const std::string& folder) {
    bool plain = !folder.empty();
    for (const char c : folder) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                          std::string_view("/._-+,:@%=").find(c) != std::string_view::npos);
    }
    if (plain) {
        return folder;
    }
    std::string quoted = "'";
    for (const char c : folder) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string NotIndexed(const std::vector<SearchReport::Volume>& volumes) {
    std::string names;
    std::string folders;
    bool home = false;
    for (const SearchReport::Volume& volume : volumes) {
        names += (names.empty() ? "" : ", ") + volume.name;
        if (volume.holdsHome) {
            home = true;  // its music folders, not the whole of it
        } else {
            folders += " " + Typed(volume.root);
        }
    }
    std::string commands = home ? "ostrell index" : "";
    if (!folders.empty()) {
        commands += (home ? ", then ostrell index" : "ostrell index") + folders;
    }
    return "not indexed yet: " + names + " — run " + commands;
}

}  // namespace

std::string NothingFoundText(const SearchReport& search) {
    if (search.tooLong) {
        return "The search is too long: a search takes at most 65536 bytes";
    }
    if (!search.hadPredicate) {
        return "The search command had no search in it";
    }
    if (!search.failed.empty()) {
        const std::string text =
            "The search failed on volume " + search.failed.front().first + ": ";
        if (search.failed.front().second == B_NOT_A_REGULAR_FILE && !search.blockedBy.empty()) {
            return text + "its index cannot be read: " + search.blockedBy +
                   " is not a regular file; move it away";
        }
        return text + StatusText(search.failed.front().second);
    }
    std::string text = "No files found";
    if (!search.yearNotNumber.empty()) {
        text += "; a year is a number: " + search.yearNotNumber;
    }
    if (!search.unindexed.empty()) {
        text += "; " + NotIndexed(search.unindexed);
    }
    return text;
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
