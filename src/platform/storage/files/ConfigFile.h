// The program's configuration file, $XDG_CONFIG_HOME/mp3veskal/mp3veskal.conf, written by
// hand: one "key = value" a line; blank lines and lines starting with "#" are ignored; blanks
// around keys and values are trimmed. Every program of ours reads it through this one reader
// (the About box's homepage, the matching of texts, ostrell's music folders), so a line means
// the same to all of them. A key may stand on several lines: Value answers the last one,
// Values all of them in order.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace config {

class ConfigFile {
public:
    // The program's configuration file's path ("" when no settings directory can be named).
    static std::string DefaultPath();

    // Reads the program's file, or the file at `path`. B_OK; B_ENTRY_NOT_FOUND when there is
    // no file (an empty configuration, not an error to report); another status when the file
    // cannot be read, or is not a regular file or is larger than a configuration file can be
    // (the configuration is then empty too).
    status_t Read();
    status_t ReadFrom(const std::string& path);

    const std::string& Path() const { return path_; }
    // The last value of the key, or `fallback` when no line names it.
    std::string Value(const std::string& key, const std::string& fallback = "") const;
    std::vector<std::string> Values(const std::string& key) const;
    // The values of the key that are not empty, as paths: a leading "~" (alone or before "/")
    // is the home folder.
    std::vector<std::string> PathValues(const std::string& key) const;
    // The numbers of the lines that are not "key = value", for a warning that names them.
    const std::vector<int>& BadLines() const { return badLines_; }

private:
    struct Line {
        std::string key;
        std::string value;
    };
    std::string path_;
    std::vector<Line> lines_;
    std::vector<int> badLines_;
};

}  // namespace config
