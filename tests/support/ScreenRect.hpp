#pragma once

namespace plim::test {

// A place on the screen, in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace plim::test
