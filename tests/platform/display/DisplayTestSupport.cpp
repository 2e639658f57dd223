/*
 * Finds shown windows by title and polls conditions from a test thread, each try handed to the
 * display thread through OnDisplay.
 */
#include "DisplayTestSupport.h"

#include <QApplication>

#include <chrono>
#include <thread>

namespace testing_display {

QWidget* TopLevel(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

bool WaitOnDisplay(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        bool done = false;
        OnDisplay([&] { done = ready(); });
        if (done) {
            return true;
        }
        // The pause between tries leaves the display thread free to handle its own events, which
        // may bring the condition about.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace testing_display
