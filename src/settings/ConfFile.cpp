/*
 * Looks a key up by reading the configuration file from the top on each call and stopping at the
 * first usable line, with nothing kept between calls.
 */
#include "settings/ConfFile.h"

#include <fstream>

#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"

namespace settings {

namespace {

std::string Trim(const std::string& text) {
    // The carriage return counts as a blank, so lines that end in CR LF give the same keys and
    // values.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string ConfPath() {
    BPath directory;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &directory, false) != B_OK) {
        return "";
    }
    return std::string(directory.Path()) + "/mp3veskal/mp3veskal.conf";
}

std::optional<std::string> ConfValue(std::string_view key) {
    const std::string path = ConfPath();
    if (path.empty()) {
        return std::nullopt;
    }
    // A file that does not open makes the first getline fail, so it ends like a missing key.
    std::ifstream conf(path);
    std::string line;
    while (std::getline(conf, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first "=" splits the line: "a = b=c" gives the key "a" and the value "b=c".
        const size_t equals = line.find('=');
        if (equals != std::string::npos && Trim(line.substr(0, equals)) == key) {
            std::string value = Trim(line.substr(equals + 1));
            // An empty value does not end the search; a later line with the same key can still
            // answer.
            if (!value.empty()) {
                return value;
            }
        }
    }
    return std::nullopt;
}

}  // namespace settings
