#pragma once

#include <QFont>
#include <QPainter>
#include <map>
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

// The canvas port over a QPainter. Callers speak in bottom-left, y-up coordinates; the
// painter's device is y-down, so every shape is mirrored about the canvas's horizontal
// centre. Text is placed by its baseline rather than mirrored, so it stays upright.
class QtCanvas final : public Canvas {
public:
    // `height` is the height of the painted area in device-independent pixels.
    QtCanvas(QPainter& painter, double height, QtFonts& fonts);

    void fillRoundedRect(const Rect& rect, double xRadius, double yRadius,
                         const Color& color) override;
    void fillOval(const Rect& rect, const Color& color) override;
    void strokeLine(Point from, Point to, double lineWidth, const Color& color) override;
    void drawText(const std::string& text, Point origin, const SystemFont& font,
                  const Color& color) override;

private:
    QRectF flipped(const Rect& rect) const;

    QPainter& painter_;
    double height_;
    QtFonts& fonts_;
};

}  // namespace plim::linux_desktop
