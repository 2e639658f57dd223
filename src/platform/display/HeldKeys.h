// Whether a key is held down now, as the X server knows it.
//
// Qt takes a press for a repeat when the last event it handled for that key was a press. A
// release that went to a window already gone (an alert closed by the press itself) never
// reaches it, and the next real press of that key would then pass for a repeat. The server
// knows which keys are down.
#pragma once

#include <cstdint>
#include <optional>

namespace display {

// True when the key of that X key code is down now; nullopt where the display is not X
// (Wayland, offscreen) or the server does not answer. Called in the display thread.
std::optional<bool> KeyHeldNow(uint32_t keyCode);

}  // namespace display
