/*
 * Makes the folders under one temporary directory first and then points the environment at them,
 * so a variable set here names a folder that exists. The constructor ends in SetVolumes, which
 * joins the paths with colons: /a and /b give "/a:/b".
 */
#include "support/IsolatedUser.h"

#include <filesystem>

namespace test_support {

namespace fs = std::filesystem;

// canonical needs the directory to exist, so dir_ must stay declared before root_; environment_
// comes last and is put back before the directory is removed.
IsolatedUser::IsolatedUser(const std::vector<std::string>& volumes)
    : dir_("veskal-user"), root_(fs::canonical(dir_.Path()).string()) {
    for (const std::string& folder : {Home(), Config(), Data(), Cache(), Desktop(), Runtime()}) {
        fs::create_directories(folder);
    }
    // The application's port lives there: tests running at once must not meet.
    fs::permissions(Runtime(), fs::perms::owner_all);
    environment_.Set("HOME", Home());
    environment_.Set("XDG_CONFIG_HOME", Config());
    environment_.Set("XDG_DATA_HOME", Data());
    environment_.Set("XDG_CACHE_HOME", Cache());
    environment_.Set("XDG_RUNTIME_DIR", Runtime());
    environment_.Set("XDG_DESKTOP_DIR", Desktop());
    // The machine's own music folder is not the test's.
    environment_.Unset("XDG_MUSIC_DIR");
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
