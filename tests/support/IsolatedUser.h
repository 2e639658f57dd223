// A user of its own for one test: HOME, the XDG base directories (config, data, cache,
// runtime), the desktop and VESKAL_VOLUMES all point into one temporary directory for the
// lifetime of the object, in this process and in the programs it starts; the old values come
// back afterwards.
#pragma once

#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/TempDir.h"

namespace test_support {

class IsolatedUser {
public:
    // The directories, laid out as on a desktop: Root()/home with its .config, .local/share,
    // .cache and Desktop, and Root()/runtime (mode 0700, as a session makes it); each name in
    // `volumes` becomes a directory below Root() too, and VESKAL_VOLUMES lists them in that
    // order (empty: no volume at all).
    explicit IsolatedUser(const std::vector<std::string>& volumes = {});
    IsolatedUser(const IsolatedUser&) = delete;
    IsolatedUser& operator=(const IsolatedUser&) = delete;

    // The real path (no symbolic link in it) of the temporary directory.
    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string Home() const { return Path("home"); }
    std::string Config() const { return Path("home/.config"); }
    std::string Data() const { return Path("home/.local/share"); }
    std::string Cache() const { return Path("home/.cache"); }
    std::string Desktop() const { return Path("home/Desktop"); }
    std::string Runtime() const { return Path("runtime"); }
    // The directory of a volume named at construction.
    std::string Volume(const std::string& name) const { return Path(name); }

    // Replaces the list of volumes with these directories (which must exist).
    void SetVolumes(const std::vector<std::string>& paths);
    // Any other variable, put back with the rest.
    void Set(const std::string& name, const std::string& value) { environment_.Set(name, value); }
    void Unset(const std::string& name) { environment_.Unset(name); }

private:
    TempDir dir_;
    std::string root_;
    ScopedEnvironment environment_;
};

}  // namespace test_support
