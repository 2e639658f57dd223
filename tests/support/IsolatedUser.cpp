#include "support/IsolatedUser.h"

#include <filesystem>

namespace test_support {

namespace fs = std::filesystem;

IsolatedUser::IsolatedUser(const std::vector<std::string>& volumes)
    : dir_("veskal-user"), root_(fs::canonical(dir_.Path()).string()) {
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "Desktop"}) {
        fs::create_directories(Path(folder));
    }
    // The application's port lives there: tests running at once must not meet.
    fs::permissions(Runtime(), fs::perms::owner_all);
    environment_.Set("HOME", Home());
    environment_.Set("XDG_CONFIG_HOME", Config());
    environment_.Set("XDG_DATA_HOME", Data());
    environment_.Set("XDG_CACHE_HOME", Cache());
    environment_.Set("XDG_RUNTIME_DIR", Runtime());
    environment_.Set("XDG_DESKTOP_DIR", Desktop());
    std::vector<std::string> paths;
    for (const std::string& volume : volumes) {
        fs::create_directories(Volume(volume));
        paths.push_back(Volume(volume));
    }
    SetVolumes(paths);
}

void IsolatedUser::SetVolumes(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
        list += (list.empty() ? "" : ":") + path;
    }
    environment_.Set("VESKAL_VOLUMES", list);
}

}  // namespace test_support
