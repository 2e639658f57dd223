// The user's default application for a MIME type, in the order the mimeapps.list rules give.
#include "platform/app/launch/MimeApps.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "LaunchFixture.h"
#include "platform/app/launch/SignatureTable.h"
#include "platform/storage/files/BaseDirectories.h"

namespace {

class MimeAppsTest : public LaunchFixture {
protected:
    void SetUp() override {
        LaunchFixture::SetUp();
        for (const char* id : {"a.desktop", "b.desktop", "c.desktop", "d.desktop"}) {
            Entry(id, "true %F");
        }
    }
    std::string Default() {
        const launch::DefaultApplication found = launch::DefaultApplicationFor("Audio/MPEG");
        if (!found.found) {
            return found.namedMissing ? "(named but missing)" : "(none)";
        }
        return std::filesystem::path(found.entry.path).filename().string();
    }
};

}  // namespace

TEST_F(MimeAppsTest, TheMoreImportantListDecides) {
    EXPECT_EQ(Default(), "(none)");
    Write("sys/applications/mimeapps.list", "[Default Applications]\naudio/mpeg=d.desktop\n");
    EXPECT_EQ(Default(), "d.desktop");
    Write("home/.local/share/applications/mimeapps.list",
          "[Default Applications]\naudio/mpeg=c.desktop\n");
    EXPECT_EQ(Default(), "c.desktop");
    Write("etc/mimeapps.list", "[Default Applications]\naudio/mpeg=b.desktop\n");
    EXPECT_EQ(Default(), "b.desktop");
    Write("home/.config/mimeapps.list",
          "[Added Associations]\naudio/mpeg=d.desktop\n"
          "[Default Applications]\nvideo/mp4=c.desktop\naudio/mpeg=gone.desktop;a.desktop;\n");
    EXPECT_EQ(Default(), "a.desktop");
    // A desktop-specific list of the current desktop comes first.
    Write("home/.config/kde-mimeapps.list", "[Default Applications]\naudio/mpeg=c.desktop\n");
    EXPECT_EQ(Default(), "a.desktop");
    setenv("XDG_CURRENT_DESKTOP", "X-Cinnamon:KDE", 1);
    EXPECT_EQ(Default(), "c.desktop");
}

TEST_F(MimeAppsTest, WithoutDefaultsTheAssociationsDecide) {
    Write("sys/applications/x.desktop",
          "[Desktop Entry]\nType=Application\nExec=true\nMimeType=text/plain;audio/mpeg;\n");
    EXPECT_EQ(Default(), "x.desktop");
    Write("etc/mimeapps.list", "[Added Associations]\naudio/mpeg=b.desktop;\n");
    EXPECT_EQ(Default(), "b.desktop");
    // Removed in a more important list: skipped in the lists below it and among the entries.
    Write("home/.config/mimeapps.list", "[Removed Associations]\naudio/mpeg=b.desktop;x.desktop\n");
    EXPECT_EQ(Default(), "(none)");
    // Hidden entries and those whose TryExec program is missing are not installed.
    Write("home/.config/mimeapps.list", "[Default Applications]\naudio/mpeg=h.desktop;t.desktop\n");
    Entry("h.desktop", "true", "Hidden=true\n");
    Entry("t.desktop", "true", "TryExec=no-such-program-anywhere\n");
    EXPECT_EQ(Default(), "b.desktop");
    Write("etc/mimeapps.list", "");
    std::filesystem::remove(Path("sys/applications/x.desktop"));
    EXPECT_EQ(Default(), "(named but missing)");
}

TEST_F(MimeAppsTest, IdsWithDashesFindEntriesInSubdirectories) {
    Write("sys/applications/vendor/player.desktop",
          "[Desktop Entry]\nType=Application\nExec=true\n");
    Write("home/.config/mimeapps.list",
          "[Default Applications]\naudio/mpeg=vendor-player.desktop\n");
    EXPECT_EQ(Default(), "player.desktop");
}

// A relative HOME is no home: the launcher's files are looked up where settings and the
// index store are, under the passwd entry's home, never relative to the working directory.
TEST_F(MimeAppsTest, ARelativeHomeIsThePasswdHomeForTheLauncherToo) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    setenv("HOME", "relative/home", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(launch::RosterConfPath(),
              std::string(entry->pw_dir) + "/.config/mp3veskal/roster.conf");
    EXPECT_EQ(launch::RosterConfPath(), basedir::ConfigHome() + "/mp3veskal/roster.conf");
}
