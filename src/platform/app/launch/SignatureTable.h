// The signature table: which application a signature (or a file type) names. The user's
// $XDG_CONFIG_HOME/mp3veskal/roster.conf comes first, then the defaults the running program
// registered at start (mp3veskal's are in the README's section on roster.conf).
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// False when neither roster.conf nor the registered defaults know the signature (compared
// without regard to case). Lines of roster.conf that cannot be read are reported on standard
// error, under the program's name with the file and line, and skipped.
bool LookUpSignature(const std::string& signature, Application* application);

// A default found when it is asked for (a program that may or may not be installed): false
// when there is none after all.
using DefaultFinder = std::function<bool(Application*)>;

// The application a signature names when roster.conf does not name one; a program registers
// its defaults at start. A later registration for the same signature (compared without
// regard to case) replaces the earlier one. Safe to call from any thread.
void RegisterDefault(const std::string& signature, Application application);
void RegisterDefault(const std::string& signature, DefaultFinder finder);
// Forgets every registered default.
void ClearDefaults();

// The first of these programs that exists (a path, or a name looked up on PATH), as an Exec
// application that takes one file (%f); false when none does.
bool FirstExistingProgram(const std::vector<std::string>& programs, Application* application);
// The path of the program of that name in the directory of the running executable ("" when
// that directory is not known).
std::string BesideThisProgram(const std::string& name);

std::string RosterConfPath();

}  // namespace launch
