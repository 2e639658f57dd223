// How the application gets its search window. The program's main hands VK_app the factory of
// the real window; tests hand it a stand-in looper that records what it is sent.
#pragma once

#include <memory>

class BLooper;

class WindowFactory {
public:
    virtual ~WindowFactory() = default;

    // Builds the window in the application's thread (its form, its settings and, on a first
    // run, the index check with its alert), not shown yet; null when there is no window to
    // build. The window owns itself once shown.
    virtual BLooper* Create() = 0;
    // Shows the window, which starts its thread.
    virtual void Show(BLooper* window) = 0;
};

// The factory of the program's search window, or null while the program has none.
std::unique_ptr<WindowFactory> MakeSearchWindowFactory();
