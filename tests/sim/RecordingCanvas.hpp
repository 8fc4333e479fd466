/*
 * Records each drawing call as a Shape and appends it to a public vector in call order, so a test
 * can compare what was drawn with a list built from the same static makers. Each maker fills only
 * the fields its kind uses and leaves the rest at their defaults, which lets the defaulted
 * equality compare whole shapes. The stream operator prints every field, used or not, so a failed
 * comparison shows the full shape.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/Canvas.hpp"

namespace plim::sim {

// A canvas that keeps every call, in order, for tests to compare.
class RecordingCanvas final : public Canvas {
public:
    // One drawn call. Fields that a kind does not use stay value-initialised, so equality over all
    // fields really compares only the fields that kind sets.
    struct Shape {
        enum class Kind { roundedRect, oval, line, text };
        Kind kind;
        Rect rect;             // roundedRect, oval
        double xRadius = 0;    // roundedRect
        double yRadius = 0;    // roundedRect
        Point from;            // line; text: its origin
        Point to;              // line
        double lineWidth = 0;  // line
        std::string text;      // text
        SystemFont font;       // text
        Color color;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    static Shape roundedRect(Rect r, double xr, double yr, Color c) {
        // The braces follow the order in which Shape declares its fields, so any reordering of
        // those fields must be matched in all four makers.
        return {Shape::Kind::roundedRect, r, xr, yr, {}, {}, 0, {}, {}, c};
    }
    static Shape oval(Rect r, Color c) {
        return {Shape::Kind::oval, r, 0, 0, {}, {}, 0, {}, {}, c};
    }
    static Shape line(Point a, Point b, double width, Color c) {
        return {Shape::Kind::line, {}, 0, 0, a, b, width, {}, {}, c};
    }
    static Shape text(std::string s, Point origin, SystemFont f, Color c) {
        return {Shape::Kind::text, {}, 0, 0, origin, {}, 0, std::move(s), f, c};
    }

    void fillRoundedRect(const Rect& r, double xr, double yr, const Color& c) override {
        shapes.push_back(roundedRect(r, xr, yr, c));
    }
    void fillOval(const Rect& r, const Color& c) override { shapes.push_back(oval(r, c)); }
    void strokeLine(Point a, Point b, double width, const Color& c) override {
        shapes.push_back(line(a, b, width, c));
    }
    void drawText(const std::string& s, Point origin, const SystemFont& f,
                  const Color& c) override {
        shapes.push_back(text(s, origin, f, c));
    }

    std::vector<Shape> shapes;
};

inline std::ostream& operator<<(std::ostream& os, const RecordingCanvas::Shape& s) {
    // Indexed by the enum's underlying value, so these names must stay in the order that Kind
    // declares them.
    static const char* const kinds[] = {"roundedRect", "oval", "line", "text"};
    os << kinds[static_cast<int>(s.kind)] << " rect(" << s.rect.origin.x << ", " << s.rect.origin.y
       << ", " << s.rect.size.width << ", " << s.rect.size.height << ") r(" << s.xRadius << ", "
       << s.yRadius << ") from(" << s.from.x << ", " << s.from.y << ") to(" << s.to.x << ", "
       << s.to.y << ") w" << s.lineWidth << " \"" << s.text << "\" font(" << s.font.size << ", "
       << static_cast<int>(s.font.weight) << ", " << s.font.monospacedDigits << ") rgba("
       << s.color.red << ", " << s.color.green << ", " << s.color.blue << ", " << s.color.alpha
       << ")";
    return os;
}

}  // namespace plim::sim
