// The program has no search window yet: the application says so and quits.
#include "app/WindowFactory.h"

std::unique_ptr<WindowFactory> MakeSearchWindowFactory() {
    return nullptr;
}
