/*
 * Asks the X server for its map of pressed keys and picks out the bit of one key, waiting until
 * the reply comes.
 */
#include "platform/display/HeldKeys.h"

#include <QGuiApplication>
#include <cstdlib>

#include <xcb/xcb.h>

namespace display {

std::optional<bool> KeyHeldNow(uint32_t keyCode) {
    if (keyCode == 0 || keyCode > 255) {
        return std::nullopt;
    }
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return std::nullopt;
    }
    xcb_query_keymap_reply_t* reply =
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    // One bit a key over 32 bytes: code 38 is bit 6 of byte 4, and 255 ends byte 31.
    const bool held = (reply->keys[keyCode / 8] >> (keyCode % 8)) & 1;
    std::free(reply);
    return held;
}

}  // namespace display
