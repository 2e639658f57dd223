// Constants of the interface kit: window types and flags, workspaces, alignment and the axis
// of a group.
#pragma once

#include "platform/support/SupportDefs.h"

enum window_type {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

// Window flags.
inline constexpr uint32 B_NOT_MOVABLE = 0x00000001;
inline constexpr uint32 B_NOT_CLOSABLE = 0x00000020;
inline constexpr uint32 B_NOT_ZOOMABLE = 0x00000040;
inline constexpr uint32 B_NOT_MINIMIZABLE = 0x00004000;
inline constexpr uint32 B_NOT_RESIZABLE = 0x00000002;
inline constexpr uint32 B_NOT_H_RESIZABLE = 0x00000004;
inline constexpr uint32 B_NOT_V_RESIZABLE = 0x00000008;

inline constexpr uint32 B_CURRENT_WORKSPACE = 0;
inline constexpr uint32 B_ALL_WORKSPACES = 0xffffffff;

enum alignment { B_ALIGN_LEFT = 0, B_ALIGN_RIGHT = 1, B_ALIGN_CENTER = 2 };

enum orientation { B_HORIZONTAL = 0, B_VERTICAL = 1 };

// The value of a control that is on (a checked box) or off.
inline constexpr int32 B_CONTROL_OFF = 0;
inline constexpr int32 B_CONTROL_ON = 1;
