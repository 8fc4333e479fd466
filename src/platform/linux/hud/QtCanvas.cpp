/*
 * Draws the canvas port's rectangles, ovals, lines and text with a QPainter, turning the callers'
 * y-up coordinates into the device's y-down ones. Each draw method describes its shape as a
 * QtSprites::Shape key and passes a paint lambda to QtCanvas::draw. That lambda runs on the
 * painter directly, or, with sprites, once into an image in device pixels that later frames copy.
 * QtFonts keeps each looked-up font by size, weight and digit flag. Constructing a QtCanvas starts
 * a new sprite frame, so one canvas per paint keeps image ages counted in frames.
 */
#include "platform/linux/hud/QtCanvas.hpp"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPen>
#include <QString>
#include <algorithm>
#include <cmath>

#include "platform/linux/common/BandedPainting.hpp"

namespace plim::linux_desktop {

namespace {

QColor qtColor(const Color& c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
        case FontWeight::regular:
            return QFont::Normal;
        case FontWeight::medium:
            return QFont::Medium;
        case FontWeight::semibold:
            return QFont::DemiBold;
        case FontWeight::bold:
            return QFont::Bold;
    }
    // Reached only for a value outside the four named weights, which then gets the regular weight.
    return QFont::Normal;
}

bool hasTabularDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    // Digits count as tabular when each of 1 to 9 advances within 0.01 px of the zero's advance.
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return false;
    }
    return true;
}

QFont makeFont(const SystemFont& font) {
    QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Rounded to whole pixels, never below 1: a size of 0.4 gives 1, and 13.6 gives 14.
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    result.setWeight(qtWeight(font.weight));
    // The fixed-width family replaces the desktop font only when monospaced digits are asked for
    // and this font lacks them.
    if (font.monospacedDigits && !hasTabularDigits(result)) {
        const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        result.setFamily(fixed);
    }
    return result;
}

// These values fill Shape::kind, so that shapes with equal numbers but different kinds never share
// an image.
enum ShapeKind { roundedRect, oval, line, text };

// An image is kept for this many frames after its last use: long enough for a bar that scrolls
// by a fraction of a pixel per frame to come back to the same place within a pixel.
constexpr std::uint64_t keptFrames = 12;
constexpr int subpixels = 256;
// The panel's shapes (plate, bars, button, line) cross a row in at most five spans.
constexpr int bandRows = 16;

}  // namespace

const QFont& QtFonts::font(const SystemFont& font) {
    // The key holds the unrounded size, so 13.4 and 13.6 are kept as two fonts even though both
    // round to 14 pixels.
    const auto key = std::make_tuple(font.size, font.weight, font.monospacedDigits);
    auto found = fonts_.find(key);
    if (found == fonts_.end()) found = fonts_.emplace(key, makeFont(font)).first;
    return found->second;
}

void QtSprites::beginFrame() {
    ++frame_;
    std::erase_if(images_, [this](const auto& entry) {
        // For example, an image last used at frame 10 survives through frame 22 and is erased when
        // frame 23 begins.
        return entry.second.lastFrame + keptFrames < frame_;
    });
}

void QtSprites::clear() {
    images_.clear();
}

void QtSprites::draw(QPainter& painter, const Shape& shape, const QRectF& bounds,
                     const Paint& paint) {
    const QTransform device = painter.deviceTransform();
    // Rotation, shear, or a mirrored or zero scale would not let an image be copied pixel for
    // pixel, so the shape is painted in place and nothing is cached.
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0) {
        paint(painter);
        return;
    }
    // The shape's place in device pixels: a whole pixel, and the rest in 1/256 of a pixel.
    const QPointF origin = device.map(bounds.topLeft());
    double x = std::floor(origin.x()), y = std::floor(origin.y());
    int subpixelX = static_cast<int>(std::lround((origin.x() - x) * subpixels));
    int subpixelY = static_cast<int>(std::lround((origin.y() - y) * subpixels));
    // For example, an x of 10.999 gives 0.999 × 256 = 255.7, which rounds to 256 and rolls over to
    // pixel 11 with offset 0.
    if (subpixelX == subpixels) x += 1, subpixelX = 0;
    if (subpixelY == subpixels) y += 1, subpixelY = 0;

    // The scales are part of the key, so the same shape on a screen with a different device scale
    // gets its own image.
    const Key key{shape, device.m11(), device.m22(), subpixelX, subpixelY};
    auto found = images_.find(key);
    if (found == images_.end()) {
        const double offsetX = double(subpixelX) / subpixels;
        const double offsetY = double(subpixelY) / subpixels;
        // The width covers the offset plus the scaled width, rounded up, plus one pixel for
        // anti-aliased edges: offset 0.5 with width 20.3 at scale 1 gives ceil(20.8) + 1 = 22.
        const int width = static_cast<int>(std::ceil(offsetX + bounds.width() * device.m11())) + 1;
        const int height =
            static_cast<int>(std::ceil(offsetY + bounds.height() * device.m22())) + 1;
        QImage pixels(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        // The painter's own scale, moved so that the shape starts at the same place within a
        // pixel as it would on the device.
        const QTransform place(device.m11(), 0, 0, device.m22(),
                               offsetX - bounds.left() * device.m11(),
                               offsetY - bounds.top() * device.m22());
        // The image is painted with the same hints as the target painter, so its smoothing matches
        // a shape drawn in place.
        const QPainter::RenderHints hints = painter.renderHints();
        paintInBands(
            pixels, bandRows,
            [&](QPainter& image) {
                image.setRenderHints(hints);
                image.setTransform(place);
            },
            paint);
        found = images_.emplace(key, Image{std::move(pixels), frame_}).first;
    }
    // Marking the image as used in this frame keeps beginFrame from dropping it.
    found->second.lastFrame = frame_;

    // Copied pixel for pixel: the painter's scale is undone for the copy.
    painter.save();
    painter.setWorldTransform(device.inverted() * painter.worldTransform());
    // The image is drawn at the whole device pixel found above; its subpixel offset is already
    // painted into it.
    painter.drawImage(QPointF(x, y), found->second.pixels);
    painter.restore();
}

QtCanvas::QtCanvas(QPainter& painter, double height, QtFonts& fonts, QtSprites* sprites)
    : painter_(painter), height_(height), fonts_(fonts), sprites_(sprites) {
    // These hints are also copied into every sprite image.
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::TextAntialiasing);
    if (sprites_) sprites_->beginFrame();
}

QRectF QtCanvas::flipped(const Rect& rect) const {
    // For example, with a height of 100, a rect at y 10 with height 20 gets a top of 70.
    return {rect.origin.x, height_ - rect.origin.y - rect.size.height, rect.size.width,
            rect.size.height};
}

void QtCanvas::draw(const QtSprites::Shape& shape, const QRectF& bounds,
                    const QtSprites::Paint& paint) {
    if (sprites_) {
        sprites_->draw(painter_, shape, bounds, paint);
    } else {
        paint(painter_);
    }
}

void QtCanvas::fillRoundedRect(const Rect& rect, double xRadius, double yRadius,
                               const Color& color) {
    const QRectF r = flipped(rect);
    const QColor fill = qtColor(color);
    // The key holds the size and radii but not the position, so a moved plate reuses its image
    // wherever the subpixel offset repeats.
    draw({roundedRect, r.width(), r.height(), xRadius, yRadius, fill.rgba64(), {}}, r,
         [&](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(fill);
             p.drawRoundedRect(r, xRadius, yRadius);
         });
}

void QtCanvas::fillOval(const Rect& rect, const Color& color) {
    const QRectF r = flipped(rect);
    const QColor fill = qtColor(color);
    draw({oval, r.width(), r.height(), 0, 0, fill.rgba64(), {}}, r, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r);
    });
}

void QtCanvas::strokeLine(Point from, Point to, double lineWidth, const Color& color) {
    const QPointF a(from.x, height_ - from.y), b(to.x, height_ - to.y);
    const QColor stroke = qtColor(color);
    // Half the line width plus a pixel of margin around both ends and both sides, for the stroke
    // and its smoothing.
    const double reach = lineWidth / 2 + 1;
    const QRectF bounds = QRectF(a, b).normalized().adjusted(-reach, -reach, reach, reach);
    // The key is the direction vector b − a and the width, so the same segment drawn elsewhere
    // shares one image.
    draw({line, b.x() - a.x(), b.y() - a.y(), lineWidth, 0, stroke.rgba64(), {}}, bounds,
         [&](QPainter& p) {
             QPen pen(stroke, lineWidth);
             pen.setCapStyle(Qt::FlatCap);
             p.setPen(pen);
             p.setBrush(Qt::NoBrush);
             p.drawLine(a, b);
         });
}

void QtCanvas::drawText(const std::string& text, Point origin, const SystemFont& font,
                        const Color& color) {
    const QFont& qfont = fonts_.font(font);
    const QColor ink = qtColor(color);
    const QString line = QString::fromStdString(text);
    const QFontMetricsF metrics(qfont, painter_.device());
    // The origin is the bottom of the line's box, so after flipping, the baseline sits one descent
    // above it.
    const QPointF baseline(origin.x, height_ - origin.y - metrics.descent());
    // Where the glyphs may reach: the line's box and their own bounds, with room for smoothing.
    const QRectF box(0, -metrics.ascent(), metrics.horizontalAdvance(line),
                     metrics.ascent() + metrics.descent());
    const QRectF bounds =
        box.united(metrics.boundingRect(line)).adjusted(-2, -2, 2, 2).translated(baseline);
    // The text and the whole font description are in the key, so any change of characters, size or
    // weight makes a new image.
    draw({QtSprites::Shape{static_cast<int>(ShapeKind::text), font.size,
                           static_cast<double>(font.weight), font.monospacedDigits ? 1.0 : 0.0, 0,
                           ink.rgba64(), text}},
         bounds, [&](QPainter& p) {
             p.setFont(qfont);
             p.setPen(ink);
             p.setBrush(Qt::NoBrush);
             p.drawText(baseline, line);
         });
}

}  // namespace plim::linux_desktop
