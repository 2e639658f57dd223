// find_directory and the translation of the program's fixed paths.
#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/FindDirectory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Directory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"
#include "support/Environment.h"

using namespace storage_test;

// Checks where the base directories lie and how fixed paths under /boot/home are mapped onto them.
// The results depend on environment variables, on user-dirs.dirs in the config folder and on the
// passwd entry, so the tests change one source at a time and look again. The same answers must
// come from find_directory, from TranslatePath and from the basedir functions. Variables count
// only when they hold absolute paths; otherwise the default below the home applies.
TEST(FindDirectory, CommonSettingsIsTheConfigHome) {
    IsolatedHome home;
    BPath path;
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Config());

    // Without XDG_CONFIG_HOME, ~/.config, which is not there yet.
    unsetenv("XDG_CONFIG_HOME");
    // rmdir removes only an empty folder; it has to go so that the next calls can show the
    // difference between looking up and creating.
    ASSERT_EQ(rmdir(home.Config().c_str()), 0);
    EXPECT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path, false), B_ENTRY_NOT_FOUND);
    // The path held the config folder from the first call, so a failed lookup must clear it and
    // not leave the old answer.
    EXPECT_EQ(path.Path(), nullptr);
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Home() + "/.config");
    struct stat info {};
    EXPECT_EQ(stat((home.Home() + "/.config").c_str(), &info), 0);

    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Home() + "/.config");
}

TEST(FindDirectory, DesktopComesFromXdgUserDirs) {
    IsolatedHome home;
    BPath path;
    ASSERT_EQ(find_directory(B_DESKTOP_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Desktop());

    // The variable was in use until now; it has to go before the entry in user-dirs.dirs can show.
    unsetenv("XDG_DESKTOP_DIR");
    mkdir((home.Home() + "/Schreibtisch").c_str(), 0755);
    WriteFile(home.Config() + "/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // $HOME in the file is replaced by the home folder, and the rest of the fixed path is then
    // appended to the desktop found.
    EXPECT_EQ(TranslatePath("/boot/home/Desktop/x"), home.Home() + "/Schreibtisch/x");
}

TEST(FindDirectory, TranslatesTheFixedPaths) {
    IsolatedHome home;
    // Prefixes match whole components, and the longest one wins. So "/boot/homework" stays as it
    // is, "/boot/home/Desktopper" falls under the home and not the desktop, and
    // "/boot/home/config" without "settings" is an ordinary folder in the home. A slash at the end
    // is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"/boot/home/Desktop", home.Desktop()},
        {"/boot/home/Desktop/SoundPlay playlist", home.Desktop() + "/SoundPlay playlist"},
        {"/boot/home/config/settings/", home.Config() + "/"},
        {"/boot/home/config/settings/Orvane.MP3veskal.Query",
         home.Config() + "/Orvane.MP3veskal.Query"},
        {"/boot/home/config", home.Home() + "/config"},
        {"/boot/home", home.Home()},
        {"/boot/homework", "/boot/homework"},
        {"/boot/home/Desktopper", home.Home() + "/Desktopper"},
        {"/usr/share", "/usr/share"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(TranslatePath(in), out) << in;
    }
    // The storage calls take the fixed paths as they are.
    BDirectory desktop("/boot/home/Desktop");
    EXPECT_EQ(desktop.InitCheck(), B_OK);
    BDirectory settings("/boot/home/config/settings/");
    EXPECT_EQ(settings.InitCheck(), B_OK);
    // TranslatePath keeps the slash at the end, but the path of the opened node has none.
    EXPECT_EQ(settings.NodePath(), home.Config());
}

// HOME counts only as an absolute path; otherwise (a service manager, `env -i`) the user's
// home is the passwd entry's, for every base directory alike.
TEST(BaseDirectories, WithoutAnAbsoluteHomeThePasswdHomeCounts) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later passwd lookup may
    // overwrite.
    const std::string passwdHome = entry->pw_dir;
    struct Case {
        const char* label;
        const char* home;  // nullptr: unset
    };
    const Case cases[] = {
        {"unset", nullptr}, {"empty", ""}, {"relative", "relative/home"}, {"dot", "."}};
    for (const Case& test : cases) {
        test_support::ScopedEnvironment environment;
        // With these variables gone, each expected path can only be derived from the home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR"}) {
            environment.Unset(name);
        }
        if (test.home == nullptr) {
            environment.Unset("HOME");
        } else {
            environment.Set("HOME", test.home);
        }
        EXPECT_EQ(basedir::Home(), passwdHome) << test.label;
        EXPECT_EQ(basedir::ConfigHome(), passwdHome + "/.config") << test.label;
        EXPECT_EQ(basedir::DataHome(), passwdHome + "/.local/share") << test.label;
        EXPECT_EQ(basedir::CacheHome(), passwdHome + "/.cache") << test.label;
        // The runtime directory has no default below the home: without a usable variable the
        // answer is an empty string.
        EXPECT_EQ(basedir::RuntimeDir(), "") << test.label;
        EXPECT_EQ(TranslatePath("/boot/home/x"), passwdHome + "/x") << test.label;
        BPath path;
        // The passwd home need not exist on the machine that runs the tests, so the path is
        // compared only when the lookup succeeds.
        if (find_directory(B_USER_DIRECTORY, &path) == B_OK) {
            EXPECT_EQ(std::string(path.Path()), passwdHome) << test.label;
        }
    }
}

TEST(BaseDirectories, RelativeXdgVariablesAreIgnored) {
    IsolatedHome home;
    test_support::ScopedEnvironment environment;
    // The home is absolute but not in normal form; the "/./" at the end must not appear in any
    // path built from it.
    environment.Set("HOME", home.Home() + "/./");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR"}) {
        environment.Set(name, "relative/dir");
    }
    // The list splits at the colons into a relative piece, "/etc/xdg/" and an empty piece. Only
    // the second is absolute, and it loses its last slash.
    environment.Set("XDG_CONFIG_DIRS", "etc/xdg:/etc/xdg/:");
    // No absolute piece is left in this list, so the two default folders are used instead of an
    // empty list.
    environment.Set("XDG_DATA_DIRS", "share");
    const std::string base = home.Home();
    EXPECT_EQ(basedir::Home(), base);
    EXPECT_EQ(basedir::ConfigHome(), base + "/.config");
    EXPECT_EQ(basedir::DataHome(), base + "/.local/share");
    EXPECT_EQ(basedir::CacheHome(), base + "/.cache");
    EXPECT_EQ(basedir::Desktop(), base + "/Desktop");
    EXPECT_EQ(basedir::RuntimeDir(), "");
    EXPECT_EQ(basedir::ConfigDirs(), std::vector<std::string>{"/etc/xdg"});
    const std::vector<std::string> defaults{"/usr/local/share", "/usr/share"};
    EXPECT_EQ(basedir::DataDirs(), defaults);

    // Absolute values take effect again, with the slash at the end removed, so callers can append
    // "/name" without doubling it.
    environment.Set("XDG_DATA_HOME", base + "/data/");
    environment.Set("XDG_RUNTIME_DIR", base + "/run");
    EXPECT_EQ(basedir::DataHome(), base + "/data");
    EXPECT_EQ(basedir::RuntimeDir(), base + "/run");
}
