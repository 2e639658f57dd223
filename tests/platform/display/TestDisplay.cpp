// The test program's display, apart from Qt's headers (DisplayTestSupport.h says why).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "platform/app/Display.h"
#include "platform/display/QtDisplay.h"

// Fontconfig keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace testing_display {

namespace {

std::unique_ptr<QtDisplay> display;

// Ends the display after the last test, so that Qt ends in its own thread.
class DisplayEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        SetCurrentDisplay(nullptr);
        SetCurrentWindowDisplay(nullptr);
        display.reset();
    }
};

QtDisplay& TheDisplay() {
    if (!display) {
        std::string error;
        display = QtDisplay::Start("MP3 Veskal", &error);
        if (!display) {
            std::fprintf(stderr, "no display: %s\n", error.c_str());
            std::abort();
        }
        SetCurrentDisplay(display.get());
        SetCurrentWindowDisplay(display.get());
        ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
    }
    return *display;
}

}  // namespace

void StartDisplay() {
    TheDisplay();
}

void OnDisplay(const std::function<void()>& work) {
    TheDisplay().Sync(work);
}

}  // namespace testing_display
