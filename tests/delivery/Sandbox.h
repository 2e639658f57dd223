// A user of our own for one test: a temporary home with its configuration, data and Desktop
// directories, volumes made of temporary directories (VESKAL_VOLUMES), files on them entered
// in their index stores, and a stand-in player, a real program, that records the arguments
// of every launch.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/app/Display.h"
#include "platform/storage/files/EntryRef.h"
#include "platform/support/SupportDefs.h"
#include "support/IsolatedUser.h"

namespace sandbox {

struct Attribute {
    std::string name;
    std::string text;  // written as a string attribute with its NUL
};

class Sandbox {
public:
    // An isolated user (test_support::IsolatedUser: HOME, the XDG directories, the desktop
    // and VESKAL_VOLUMES below a new temporary root, put back afterwards) with `volumes`
    // volume directories, and no system-wide desktop entries. Installs a headless display.
    explicit Sandbox(int volumes = 1);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Root() const { return root_; }
    std::string VolumePath(int volume) const;
    std::string Desktop() const { return user_.Desktop(); }
    std::string Config() const { return user_.Config(); }
    HeadlessDisplay& Display() { return display_; }

    // Creates the file (and its folders) on the volume with the attributes as real xattrs and
    // enters it in the volume's index store. Returns its absolute path.
    std::string AddFile(int volume, const std::string& relative,
                        const std::vector<Attribute>& attributes = {});
    // The same for many files at once, without attributes: one transaction.
    std::vector<std::string> AddFiles(int volume, const std::vector<std::string>& relatives);
    // Creates an index on the volume's store.
    void CreateIndex(int volume, const char* name, type_code type);

    // Maps the signature in roster.conf to the recording stand-in player.
    void InstallPlayer(const std::string& signature);
    // Maps the signature in roster.conf to an exec line as it stands.
    void MapSignature(const std::string& signature, const std::string& application);

    // The argument vectors of the launches recorded so far (without argv[0]), oldest first.
    std::vector<std::vector<std::string>> Launches() const;
    // Waits until `count` launches are recorded, or the time is up.
    std::vector<std::vector<std::string>> WaitForLaunches(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Starts the stand-in player once more, as a sentinel, waits for its record and takes
    // it away again: every launch the code under test made before it was started by then,
    // so what is returned is all of them, with no time given to a launch that never comes.
    std::vector<std::vector<std::string>> LaunchesBeforeSentinel() const;
    // True when no launch at all was made before the sentinel.
    bool NoLaunchFollows() const { return LaunchesBeforeSentinel().empty(); }
    // The files a launch was given: its arguments, or the entries of the playlist file the
    // launcher handed over instead when the list is too long for one command line.
    static std::vector<std::string> FilesOf(const std::vector<std::string>& arguments);

private:
    void WriteRosterConf() const;

    test_support::IsolatedUser user_;
    std::string root_;
    int volumes_;
    std::vector<std::pair<std::string, std::string>> signatures_;
    HeadlessDisplay display_;
};

// A status report as the program prints it: the label, the status's name line ("" for a
// status without one) and the descriptive text.
std::string Report(const char* label, const char* nameLine, status_t status);

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes a whole file, creating its folders.
void WriteFile(const std::string& path, const std::string& bytes);
// The bytes of an attribute as the storage layer reads them, or "<none>" when the file
// lacks it; `type` (may be null) receives its type code.
std::string ReadAttribute(const std::string& path, const std::string& name,
                          type_code* type = nullptr);
// The names of the entries of a directory, sorted.
std::vector<std::string> ListDirectory(const std::string& path);
// A reference to the entry at the path, made by the storage layer.
entry_ref RefOf(const std::string& path);

}  // namespace sandbox
