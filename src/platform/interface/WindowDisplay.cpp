/*
 * Keeps the current display in one atomic pointer, whose release store pairs with the acquire
 * load.
 */
#include "platform/interface/WindowDisplay.h"

#include <atomic>

namespace {
std::atomic<WindowDisplay*> current{nullptr};
}  // namespace

WindowDisplay* CurrentWindowDisplay() {
    return current.load(std::memory_order_acquire);
}

void SetCurrentWindowDisplay(WindowDisplay* display) {
    current.store(display, std::memory_order_release);
}
