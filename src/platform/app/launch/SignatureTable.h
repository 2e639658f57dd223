// The signature table: which application a signature (or a file type) names. The user's
// $XDG_CONFIG_HOME/mp3veskal/roster.conf comes first, then the defaults built in here (see
// the README's section on roster.conf).
#pragma once

#include <string>

namespace launch {

struct Application {
    enum class Kind {
        kNone,         // explicitly no application
        kDesktopFile,  // `value`: a desktop file id, or an absolute path to a desktop file
        kDefaultFor,   // `value`: a MIME type; the user's default application for it
        kExec,         // `value`: an Exec line, by the Desktop Entry rules
    };
    Kind kind = Kind::kNone;
    std::string value;
};

// False when neither roster.conf nor the defaults know the signature (compared without
// regard to case). Lines of roster.conf that cannot be read are reported on standard error,
// with the file and line, and skipped.
bool LookUpSignature(const std::string& signature, Application* application);

std::string RosterConfPath();

}  // namespace launch
