/*
 * Splits the colon-separated $XDG_CURRENT_DESKTOP into lower-case names, keeping their order and
 * any repeats.
 */
#include "platform/app/launch/CurrentDesktops.h"
#include "platform/support/Text.h"

#include <cstdlib>

namespace launch {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::vector<std::string> CurrentDesktops() {
    std::vector<std::string> names;
    const std::string list = Env("XDG_CURRENT_DESKTOP");
    size_t start = 0;
    // An unset or empty variable gives no names; "ubuntu::GNOME" gives "ubuntu" and "gnome", the
    // empty piece being dropped.
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = text::Lowered(std::string_view(list).substr(start, end - start));
        // A name is a plain word; anything with a slash would name another directory.
        if (!name.empty() && name.find('/') == std::string::npos) {
            names.push_back(std::move(name));
        }
        // After the last name `end` is the list's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return names;
}

}  // namespace launch
