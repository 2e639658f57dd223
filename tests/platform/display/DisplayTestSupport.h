// The Qt display shared by a test program (Qt runs one application per process), and ways
// to reach the real widgets of a shown window from a test. (The display's own header stays
// out of here: Qt's X11 support declares a type named like the application kit's Display.)
#pragma once

#include <QWidget>
#include <functional>

namespace testing_display {

// Starts the display of this test program on first use and sets it current for alerts and
// windows.
void StartDisplay();

// Runs the work in the display thread and waits for it.
void OnDisplay(const std::function<void()>& work);

// The shown top-level window with that title, or null (display thread only).
QWidget* TopLevel(const QString& title);

// Waits in the display thread's terms until `ready` holds (each try runs on the display),
// twenty seconds at most; whether it came to hold.
bool WaitOnDisplay(const std::function<bool()>& ready);

// The child of `window` whose accessible name is `name`, or null (display thread only).
template <class Widget>
Widget* Named(QWidget* window, const QString& name) {
    for (Widget* widget : window->findChildren<Widget*>()) {
        if (widget->accessibleName() == name) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace testing_display
