// A build without the Qt parts has no search window: the application says so and quits.
#include "app/WindowFactory.h"

std::unique_ptr<WindowFactory> MakeSearchWindowFactory() {
    return nullptr;
}
