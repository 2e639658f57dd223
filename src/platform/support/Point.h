// A point in screen coordinates, as the platform's messages carry it.
#pragma once

struct BPoint {
    float x = 0;
    float y = 0;

    constexpr BPoint() = default;
    constexpr BPoint(float x_, float y_) : x(x_), y(y_) {}
    constexpr bool operator==(const BPoint&) const = default;
};
