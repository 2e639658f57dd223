// find_directory and the translation of the program's fixed paths.
#include "platform/storage/files/FindDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../StorageTestSupport.h"
#include "platform/storage/files/Directory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"

using namespace storage_test;

TEST(FindDirectory, CommonSettingsIsTheConfigHome) {
    IsolatedHome home;
    BPath path;
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Config());

    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path, false), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(path.Path(), nullptr);
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path, true), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Home() / ".config");
    struct stat info {};
    EXPECT_EQ(stat((home.Home() / ".config").c_str(), &info), 0);

    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ASSERT_EQ(find_directory(B_COMMON_SETTINGS_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Home() / ".config");
}

TEST(FindDirectory, DesktopComesFromXdgUserDirs) {
    IsolatedHome home;
    BPath path;
    ASSERT_EQ(find_directory(B_DESKTOP_DIRECTORY, &path), B_OK);
    EXPECT_EQ(std::string(path.Path()), home.Desktop());

    unsetenv("XDG_DESKTOP_DIR");
    mkdir((home.Home() / "Schreibtisch").c_str(), 0755);
    WriteFile(home.Config() + "/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(TranslatePath("/boot/home/Desktop/x"), home.Home() / "Schreibtisch/x");
}

TEST(FindDirectory, TranslatesTheFixedPaths) {
    IsolatedHome home;
    const std::pair<std::string, std::string> cases[] = {
        {"/boot/home/Desktop", home.Desktop()},
        {"/boot/home/Desktop/SoundPlay playlist", home.Desktop() + "/SoundPlay playlist"},
        {"/boot/home/config/settings/", home.Config() + "/"},
        {"/boot/home/config/settings/Orvane.MP3veskal.Query",
         home.Config() + "/Orvane.MP3veskal.Query"},
        {"/boot/home/config", home.Home() / "config"},
        {"/boot/home", home.Home().Path()},
        {"/boot/homework", "/boot/homework"},
        {"/boot/home/Desktopper", home.Home() / "Desktopper"},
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
    EXPECT_EQ(settings.NodePath(), home.Config());
}
