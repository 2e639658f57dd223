// The About alert's homepage: the configured address, else the manual that comes with the
// program, here the checkout's, as the test runs from the build tree.
#include "settings/Homepage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "delivery/Sandbox.h"
#include "settings/InstalledFiles.h"

namespace {

TEST(Homepage, TheConfiguredAddressElseTheManualOfTheCheckout) {
    sandbox::Sandbox box;
    ASSERT_TRUE(settings::RunFromBuildTree());
    const std::string manual = "file://" VESKAL_SOURCE_DIR "/docs/manual.html";
    EXPECT_EQ(settings::DefaultHomepage(), manual);
    EXPECT_TRUE(std::filesystem::exists(VESKAL_SOURCE_DIR "/docs/manual.html"));
    EXPECT_EQ(settings::HomepageAddress(), manual);

    std::filesystem::create_directories(box.Config() + "/mp3veskal");
    const auto write = [&](const std::string& text) {
        std::ofstream(box.Config() + "/mp3veskal/mp3veskal.conf") << text;
    };
    write("# mine\nhomepage = https://example.org/veskal\n");
    EXPECT_EQ(settings::HomepageAddress(), "https://example.org/veskal");
    write("homepage =\n");
    EXPECT_EQ(settings::HomepageAddress(), manual);

    // The checkout's icons, for the windows of a program run from here.
    const std::vector<std::string> icons = settings::IconFiles();
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(icons[0], VESKAL_SOURCE_DIR "/data/icons/hicolor/16x16/apps/mp3veskal.png");
}

}  // namespace
