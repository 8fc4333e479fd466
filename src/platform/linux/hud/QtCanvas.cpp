#include "platform/linux/hud/QtCanvas.hpp"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPen>
#include <QString>
#include <cmath>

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
    return QFont::Normal;
}

bool hasTabularDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return false;
    }
    return true;
}

QFont makeFont(const SystemFont& font) {
    QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    result.setWeight(qtWeight(font.weight));
    if (font.monospacedDigits && !hasTabularDigits(result)) {
        const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        result.setFamily(fixed);
    }
    return result;
}

}  // namespace

const QFont& QtFonts::font(const SystemFont& font) {
    const auto key = std::make_tuple(font.size, font.weight, font.monospacedDigits);
    auto found = fonts_.find(key);
    if (found == fonts_.end()) found = fonts_.emplace(key, makeFont(font)).first;
    return found->second;
}

QtCanvas::QtCanvas(QPainter& painter, double height, QtFonts& fonts)
    : painter_(painter), height_(height), fonts_(fonts) {
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::TextAntialiasing);
}

QRectF QtCanvas::flipped(const Rect& rect) const {
    return {rect.origin.x, height_ - rect.origin.y - rect.size.height, rect.size.width,
            rect.size.height};
}

void QtCanvas::fillRoundedRect(const Rect& rect, double xRadius, double yRadius,
                               const Color& color) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(qtColor(color));
    painter_.drawRoundedRect(flipped(rect), xRadius, yRadius);
}

void QtCanvas::fillOval(const Rect& rect, const Color& color) {
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(qtColor(color));
    painter_.drawEllipse(flipped(rect));
}

void QtCanvas::strokeLine(Point from, Point to, double lineWidth, const Color& color) {
    QPen pen(qtColor(color), lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    painter_.drawLine(QPointF(from.x, height_ - from.y), QPointF(to.x, height_ - to.y));
}

void QtCanvas::drawText(const std::string& text, Point origin, const SystemFont& font,
                        const Color& color) {
    const QFont& qfont = fonts_.font(font);
    painter_.setFont(qfont);
    painter_.setPen(qtColor(color));
    painter_.setBrush(Qt::NoBrush);
    const QFontMetricsF metrics(qfont, painter_.device());
    painter_.drawText(QPointF(origin.x, height_ - origin.y - metrics.descent()),
                      QString::fromStdString(text));
}

}  // namespace plim::linux_desktop
