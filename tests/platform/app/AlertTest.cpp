// Alerts and the bell go to the current display; the headless one answers for the test.
#include "platform/app/Alert.h"

#include <gtest/gtest.h>

#include "platform/app/Display.h"
#include "platform/support/Errors.h"

TEST(AlertTest, GoShowsTheAlertOnTheCurrentDisplayAndReturnsTheAnswer) {
    HeadlessDisplay display;
    SetCurrentDisplay(&display);
    display.SetAnswer(
        [](const HeadlessDisplay::ShownAlert& alert) { return alert.buttons.size() > 1 ? 1 : 0; });
    auto* alert = new BAlert("MP3 Veskal", "MP3 Veskal!\n", "Homepage", "Godspeed", nullptr,
                             B_WIDTH_AS_USUAL, B_INFO_ALERT);
    EXPECT_EQ(alert->Go(), 1);  // and deletes itself: ASan would see a leak otherwise
    auto* untitled = new BAlert(nullptr, "Internal error.", "Huh?");
    EXPECT_EQ(untitled->Go(), 0);
    EXPECT_EQ(beep(), B_OK);
    EXPECT_EQ(beep(), B_OK);

    const auto alerts = display.Alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].title, "MP3 Veskal");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Homepage", "Godspeed"}));
    EXPECT_EQ(alerts[0].type, B_INFO_ALERT);
    EXPECT_EQ(alerts[1].title, "");
    EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"Huh?"});
    EXPECT_EQ(display.Beeps(), 2);
    display.Reset();
    EXPECT_EQ(display.Beeps(), 0);
    EXPECT_TRUE(display.Alerts().empty());

    SetCurrentDisplay(nullptr);  // back to the process's own headless display
    EXPECT_NE(CurrentDisplay(), &display);
    EXPECT_NE(CurrentDisplay(), nullptr);
}
