#pragma once

#include <string>

#include "platform/Geometry.hpp"

namespace plim {

// Components from 0 to 1; alpha 1 is opaque.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color white(double w, double alpha = 1) { return {w, w, w, alpha}; }
    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    friend bool operator==(const Color&, const Color&) = default;
};

enum class FontWeight { regular, medium, semibold, bold };

// The desktop's user-interface font. With monospacedDigits every digit takes the same
// width, so a changing number does not make the text beside it shift.
struct SystemFont {
    double size = 13;
    FontWeight weight = FontWeight::regular;
    bool monospacedDigits = false;
    friend bool operator==(const SystemFont&, const SystemFont&) = default;
};

// What a view draws on while it paints. Coordinates are the view's own: origin at the
// lower-left corner, y growing upward. Later shapes paint over earlier ones; fills and
// strokes are anti-aliased.
class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void fillRoundedRect(const Rect& rect, double xRadius, double yRadius,
                                 const Color& color) = 0;
    // Fills the ellipse inscribed in `rect`.
    virtual void fillOval(const Rect& rect, const Color& color) = 0;
    virtual void strokeLine(Point from, Point to, double lineWidth, const Color& color) = 0;
    // Draws one line of UTF-8 text. `origin` is the lower-left corner of the text's line
    // box, so the baseline lies one font descent above it.
    virtual void drawText(const std::string& text, Point origin, const SystemFont& font,
                          const Color& color) = 0;
};

}  // namespace plim
