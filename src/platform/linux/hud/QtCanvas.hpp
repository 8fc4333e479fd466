#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/Canvas.hpp"

namespace plim::linux_desktop {

// The desktop's user-interface font in the given size (pixels) and weight. When monospaced
// digits are asked for and the desktop's font has proportional ones, the desktop's fixed-width
// font is used instead. Looked-up fonts are kept, since a view asks for the same one on every
// frame.
class QtFonts {
public:
    const QFont& font(const SystemFont& font);

private:
    std::map<std::tuple<double, FontWeight, bool>, QFont> fonts_;
};

// Shapes and texts drawn before, kept as images in device pixels and copied into later frames.
// A view that draws the same plate, button and label on every frame then pays for their
// anti-aliased fills once: Qt hands every large fill to a pool of threads, which costs more in
// wake-ups than the fill itself. An image is made for the exact place of the shape within a
// device pixel (to 1/256 of a pixel), so a copy matches the shape drawn in place; images not
// used for a few frames are dropped.
class QtSprites {
public:
    // What a shape is, apart from where it is: its kind, size, radii or line, colour, text.
    struct Shape {
        int kind = 0;
        double a = 0, b = 0, c = 0, d = 0;
        quint64 color = 0;
        std::string text;
        friend bool operator<(const Shape& l, const Shape& r) {
            return std::tie(l.kind, l.a, l.b, l.c, l.d, l.color, l.text) <
                   std::tie(r.kind, r.a, r.b, r.c, r.d, r.color, r.text);
        }
    };
    using Paint = std::function<void(QPainter&)>;

    // Starts a frame: images unused over the last frames are let go.
    void beginFrame();
    // Draws `shape`, which `paint` paints within `bounds` (the painter's coordinates), from its
    // image, made first if needed. Painters that rotate or shear get the shape painted in place.
    void draw(QPainter& painter, const Shape& shape, const QRectF& bounds, const Paint& paint);

    // Lets every image go, for a view that is not drawn for a while.
    void clear();
    std::size_t size() const { return images_.size(); }

private:
    struct Key {
        Shape shape;
        double scaleX, scaleY;
        int subpixelX, subpixelY;
        friend bool operator<(const Key& l, const Key& r) {
            return std::tie(l.shape, l.scaleX, l.scaleY, l.subpixelX, l.subpixelY) <
                   std::tie(r.shape, r.scaleX, r.scaleY, r.subpixelX, r.subpixelY);
        }
    };
    struct Image {
        QImage pixels;
        std::uint64_t lastFrame;
    };

    std::map<Key, Image> images_;
    std::uint64_t frame_ = 0;
};

// The canvas port over a QPainter. Callers speak in bottom-left, y-up coordinates; the
// painter's device is y-down, so every shape is mirrored about the canvas's horizontal
// centre. Text is placed by its baseline rather than mirrored, so it stays upright. With
// `sprites`, shapes and texts come from images kept there across frames.
class QtCanvas final : public Canvas {
public:
    // `height` is the height of the painted area in device-independent pixels.
    QtCanvas(QPainter& painter, double height, QtFonts& fonts, QtSprites* sprites = nullptr);

    void fillRoundedRect(const Rect& rect, double xRadius, double yRadius,
                         const Color& color) override;
    void fillOval(const Rect& rect, const Color& color) override;
    void strokeLine(Point from, Point to, double lineWidth, const Color& color) override;
    void drawText(const std::string& text, Point origin, const SystemFont& font,
                  const Color& color) override;

private:
    QRectF flipped(const Rect& rect) const;
    void draw(const QtSprites::Shape& shape, const QRectF& bounds, const QtSprites::Paint& paint);

    QPainter& painter_;
    double height_;
    QtFonts& fonts_;
    QtSprites* sprites_;
};

}  // namespace plim::linux_desktop
