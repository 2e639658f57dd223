/*
 * Finds desktop files in the applications directories, parses their [Desktop Entry] group and
 * checks that the program they try for exists. An ID goes through FindDesktopFile to a path,
 * ReadDesktopEntry turns the path into an entry, and IsUsable judges that entry. ListDesktopFiles
 * instead gives the IDs and paths of the whole search. Both searches take the directories in the
 * same order, the data home first, so an earlier directory wins when an ID occurs twice. The code
 * here keeps no state between calls.
 */
#include "platform/app/launch/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Errors.h"
#include "platform/support/Text.h"

namespace launch {

namespace {

// Splits before unescaping, so that an escaped semicolon stays inside its item: `a\;b;c;` gives
// "a;b" and "c". Empty items are dropped, and a last item needs no closing semicolon.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            i++;
        } else if (value[i] == ';') {
            if (!item.empty()) {
                items.push_back(UnescapeValue(item));
            }
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!item.empty()) {
        items.push_back(UnescapeValue(item));
    }
    return items;
}

// Directories holding desktop files, most important first.
std::vector<std::string> ApplicationDirs() {
    std::vector<std::string> dirs{basedir::DataHome() + "/applications"};
    for (const std::string& dir : basedir::DataDirs()) {
        dirs.push_back(dir + "/applications");
    }
    return dirs;
}

// Appends an (ID, path) pair for each desktop file below `root`. The ID is the relative path with
// slashes turned into dashes: kde/app.desktop becomes "kde-app.desktop". A missing root sets
// `error` at once and adds nothing.
void Collect(const std::filesystem::path& root,
             std::vector<std::pair<std::string, std::string>>* found) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    const std::filesystem::recursive_directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        // Entries directly in the root have depth 0. Those at depth 9 are skipped and not entered,
        // which bounds the walk.
        if (it.depth() > 8) {
            it.disable_recursion_pending();
            continue;
        }
        const std::filesystem::path& path = it->path();
        // An error set here skips just this file: increment() sets `error` anew before the loop
        // tests it.
        if (path.extension() != ".desktop" || !it->is_regular_file(error)) {
            continue;
        }
        std::string id = path.lexically_relative(root).string();
        std::replace(id.begin(), id.end(), '/', '-');
        found->emplace_back(id, path.string());
    }
}

}  // namespace

// Works in one pass, so a character made by one escape is never read as the start of another:
// `\\n` gives a backslash and an n, not a line break. A lone backslash at the end is kept.
std::string UnescapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Not a string escape: left for the Exec quoting rules to read.
                out += '\\';
                out += value[i];
                break;
        }
    }
    return out;
}

// Fills `*entry` on success alone; on failure the caller's entry is untouched. A hidden entry
// still gives B_OK, so callers must check `hidden` or use IsUsable. When a key is repeated, the
// last one counts.
status_t ReadDesktopEntry(const std::string& path, DesktopEntry* entry) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return B_LAUNCH_FAILED_NO_DESKTOP_ENTRY;
    }
    DesktopEntry read;
    read.path = path;
    bool inGroup = false;
    bool sawGroup = false;
    bool hasExec = false;
    std::string line;
    while (std::getline(file, line)) {
        const std::string trimmed(text::Trim(line, text::kLineBlanks));
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        if (trimmed[0] == '[') {
            // A later group such as "[Desktop Action new]" can have a Name and Exec of its own;
            // leaving the group keeps them from overwriting the application's.
            inGroup = trimmed == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) {
            continue;
        }
        // The first equals sign ends the key, so `Exec=env A=1 app` keeps "env A=1 app" whole.
        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key(text::Trim(trimmed.substr(0, equals), text::kLineBlanks));
        const std::string value(text::Trim(trimmed.substr(equals + 1), text::kLineBlanks));
        if (key == "Type") {
            read.type = value;
        } else if (key == "Name") {
            read.name = UnescapeValue(value);
        } else if (key == "Icon") {
            read.icon = UnescapeValue(value);
        } else if (key == "Exec") {
            read.exec = UnescapeValue(value);
            hasExec = true;
        } else if (key == "TryExec") {
            read.tryExec = UnescapeValue(value);
        } else if (key == "MimeType") {
            // Passed on raw, because SplitList unescapes each item itself.
            read.mimeTypes = SplitList(value);
        } else if (key == "Hidden") {
            read.hidden = value == "true";
        }
    }
    if (!sawGroup || read.type != "Application" || !hasExec) {
        return B_LAUNCH_FAILED_NO_DESKTOP_ENTRY;
    }
    *entry = std::move(read);
    return B_OK;
}

// A name with a slash is tested as a path as it stands; any other is looked for in each directory
// of PATH.
bool ProgramExists(const std::string& program) {
    if (program.empty()) {
        return false;
    }
    // Directories usually carry execute permission too, hence the test for a regular file; stat
    // follows symbolic links.
    auto executable = [](const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        return executable(program);
    }
    const char* path = std::getenv("PATH");
    const std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets an empty last piece count: "/bin:" gives "/bin" and then ".", as an empty piece of
    // PATH means the current directory.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string dir = end > start ? list.substr(start, end - start) : ".";
        if (executable(dir + "/" + program)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IsUsable(const DesktopEntry& entry) {
    return !entry.hidden && (entry.tryExec.empty() || ProgramExists(entry.tryExec));
}

// Gives "" when nothing matches. An ID with a slash is refused, since it could lead out of the
// directories searched.
std::string FindDesktopFile(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
        return "";
    }
    // Each directory is tried both ways before the next, so a nested file in an earlier directory
    // beats a direct one in a later directory.
    for (const std::string& dir : ApplicationDirs()) {
        const std::string direct = dir + "/" + id;
        struct stat info;
        if (stat(direct.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return direct;
        }
        // "vendor-app.desktop" may live as vendor/app.desktop.
        if (id.find('-') != std::string::npos) {
            // Which dash stands for a slash can't be told from the ID, so the whole tree is walked
            // and the IDs compared.
            std::vector<std::pair<std::string, std::string>> found;
            Collect(dir, &found);
            for (const auto& [foundId, path] : found) {
                if (foundId == id) {
                    return path;
                }
            }
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> ListDesktopFiles() {
    std::vector<std::pair<std::string, std::string>> all;
    std::set<std::string> seen;
    for (const std::string& dir : ApplicationDirs()) {
        std::vector<std::pair<std::string, std::string>> found;
        Collect(dir, &found);
        // The walk has no set order. Sorting fixes it, and where two files of one directory share
        // an ID, the one whose path sorts first is kept.
        std::sort(found.begin(), found.end());
        for (auto& item : found) {
            // `seen` spans the directories, so a user's file replaces a system one of the same ID.
            // The files aren't read here, so hidden entries are listed too.
            if (seen.insert(item.first).second) {
                all.push_back(std::move(item));
            }
        }
    }
    return all;
}

}  // namespace launch
