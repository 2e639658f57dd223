// BRect: a rectangle in screen or view coordinates, its right and bottom edges inclusive, as
// the platform's interface kit keeps it: a frame from (100, 100) to (101, 101) is 2 by 2
// pixels and Width() answers 1.
#pragma once

#include "platform/support/Point.h"

struct BRect {
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr BPoint LeftTop() const { return {left, top}; }
    constexpr BPoint RightBottom() const { return {right, bottom}; }

    // Moves the rectangle so that its top left corner lies at the point; keeps its size.
    constexpr void OffsetTo(BPoint point) {
        right += point.x - left;
        bottom += point.y - top;
        left = point.x;
        top = point.y;
    }

    constexpr bool operator==(const BRect&) const = default;
};
