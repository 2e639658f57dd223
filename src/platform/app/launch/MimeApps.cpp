/*
 * Chooses an application for a MIME type in three passes, from the most explicit choice to the
 * least: the defaults named in the mimeapps.list files, the associations added there, and finally
 * the installed desktop files that declare the type. The lists are read once, in lookup order, and
 * that order carries the precedence through the first two passes. Removals gathered during the
 * second pass also apply to the third. An entry is returned only after it has been found, read and
 * checked as usable.
 */
#include "platform/app/launch/MimeApps.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "platform/app/launch/CurrentDesktops.h"
#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Errors.h"
#include "platform/support/Text.h"

namespace launch {

namespace {

// Empty items are dropped, so the customary closing semicolon adds nothing: "a.desktop;b.desktop;"
// gives two ids.
std::vector<std::string> SplitIds(const std::string& value) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::string id(text::Trim(value.substr(start, end - start), text::kLineBlanks));
        if (!id.empty()) {
            ids.push_back(id);
        }
        start = end + 1;
    }
    return ids;
}

// The three groups of one mimeapps.list, for one MIME type.
struct Lists {
    std::vector<std::string> defaults;
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

// mimeType must already be in lower case, as only the file's key is lowered here. A file that
// cannot be opened gives three empty lists.
Lists ReadLists(const std::string& path, const std::string& mimeType) {
    Lists lists;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::vector<std::string>* group = nullptr;
    while (file && std::getline(file, line)) {
        const std::string trimmed(text::Trim(line, text::kLineBlanks));
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        if (trimmed[0] == '[') {
            // An unknown group sets this to null, so its lines are skipped until the next known
            // header.
            group = trimmed == "[Default Applications]"   ? &lists.defaults
                    : trimmed == "[Added Associations]"   ? &lists.added
                    : trimmed == "[Removed Associations]" ? &lists.removed
                                                          : nullptr;
            continue;
        }
        const size_t equals = trimmed.find('=');
        if (group == nullptr || equals == std::string::npos) {
            continue;
        }
        // MIME types compare without regard to case.
        if (text::Lowered(text::Trim(trimmed.substr(0, equals), text::kLineBlanks)) == mimeType) {
            // Ids are appended, so a type listed twice in a group keeps the ids of both lines, in
            // file order.
            for (std::string& id : SplitIds(trimmed.substr(equals + 1))) {
                group->push_back(std::move(id));
            }
        }
    }
    return lists;
}

// On false the entry may still hold data of an application that was rejected, so callers must go
// by the result.
bool Load(const std::string& id, DesktopEntry* entry) {
    const std::string path = FindDesktopFile(id);
    return !path.empty() && ReadDesktopEntry(path, entry) == B_OK && IsUsable(*entry);
}

}  // namespace

// The directory outranks the desktop: for desktops "one" and "two", each directory gives
// one-mimeapps.list, two-mimeapps.list and mimeapps.list before the next directory follows.
std::vector<MimeAppsFile> MimeAppsFiles() {
    const std::vector<std::string> desktops = CurrentDesktops();
    std::vector<MimeAppsFile> files;
    auto addDir = [&files, &desktops](const std::string& dir) {
        for (const std::string& desktop : desktops) {
            files.push_back({dir + "/" + desktop + "-mimeapps.list", true});
        }
        files.push_back({dir + "/mimeapps.list", false});
    };
    addDir(basedir::ConfigHome());
    for (const std::string& dir : basedir::ConfigDirs()) {
        addDir(dir);
    }
    addDir(basedir::DataHome() + "/applications");
    for (const std::string& dir : basedir::DataDirs()) {
        addDir(dir + "/applications");
    }
    return files;
}

DefaultApplication DefaultApplicationFor(const std::string& type) {
    const std::string mimeType = text::Lowered(type);
    DefaultApplication result;
    std::vector<Lists> all;
    for (const MimeAppsFile& file : MimeAppsFiles()) {
        Lists lists = ReadLists(file.path, mimeType);
        // Desktop-specific files may only name defaults, so their other groups are emptied before
        // any pass can see them.
        if (file.desktopSpecific) {
            lists.added.clear();
            lists.removed.clear();
        }
        all.push_back(std::move(lists));
    }
    // The defaults, list by list: the first that is installed wins.
    for (const Lists& lists : all) {
        for (const std::string& id : lists.defaults) {
            if (Load(id, &result.entry)) {
                result.found = true;
                return result;
            }
            // Only the first unusable id is kept, but the search goes on. namedMissing therefore
            // stays set even when a later id or pass finds an application, and found has to be
            // tested first.
            if (!result.namedMissing) {
                result.missingId = id;
            }
            result.namedMissing = true;
        }
    }
    // Then the associations in order of preference, leaving out those that a more important
    // list removed.
    std::set<std::string> removed;
    for (const Lists& lists : all) {
        for (const std::string& id : lists.added) {
            if (removed.count(id) == 0 && Load(id, &result.entry)) {
                result.found = true;
                return result;
            }
        }
        // Added after this list's own associations were tried, so a removal affects only the less
        // important lists and the scan below. An id both added and removed in one file is still
        // tried from that file.
        removed.insert(lists.removed.begin(), lists.removed.end());
    }
    // By now the removals of all the lists are gathered, so an application the user removed does
    // not come back merely because it declares the type.
    for (const auto& [id, path] : ListDesktopFiles()) {
        if (removed.count(id) != 0) {
            continue;
        }
        // A fresh entry for each file, so that nothing from a rejected one carries over.
        DesktopEntry entry;
        if (ReadDesktopEntry(path, &entry) != B_OK || !IsUsable(entry)) {
            continue;
        }
        const bool handles = std::any_of(
            entry.mimeTypes.begin(), entry.mimeTypes.end(),
            [&mimeType](const std::string& listed) { return text::Lowered(listed) == mimeType; });
        if (handles) {
            result.entry = std::move(entry);
            result.found = true;
            return result;
        }
    }
    return result;
}

}  // namespace launch
