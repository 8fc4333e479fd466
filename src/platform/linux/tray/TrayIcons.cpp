#include "platform/linux/tray/TrayIcons.hpp"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/linux/common/BandedPainting.hpp"

// The icons are linked in from a static library, so their registration is asked for by name.
static void registerTrayIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(plim_icons);
        return true;
    }();
    (void)registered;
}

namespace plim::linux_desktop {

namespace {

// An icon's outlines may cross a row many times: a few rows at a time.
constexpr int bandRows = 4;

// An icon drawn from its vector file at whatever size the tray asks for, kept per size. Qt's
// own vector icons fill their shapes on a pool of threads, whose threads then end half a minute
// after each change of the icon and wake the program; these are painted band by band on the
// calling thread.
class TrayIconEngine final : public QIconEngine {
public:
    explicit TrayIconEngine(const QString& path)
        : renderer_(std::make_shared<QSvgRenderer>(path)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap image = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const QSize pixels = size * scale;
        if (pixels.isEmpty()) return {};
        const auto key = std::make_pair(pixels.width(), pixels.height());
        auto found = drawn_.find(key);
        if (found == drawn_.end()) {
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            paintInBands(
                image, bandRows, [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); },
                [&](QPainter& p) { renderer_->render(&p, QRectF(QPointF(0, 0), pixels)); });
            found = drawn_.emplace(key, QPixmap::fromImage(std::move(image))).first;
        }
        QPixmap result = found->second;
        result.setDevicePixelRatio(scale);
        return result;
    }

    QIconEngine* clone() const override { return new TrayIconEngine(*this); }
    QString key() const override { return QStringLiteral("plim-tray"); }
    bool isNull() override { return !renderer_->isValid(); }

private:
    std::shared_ptr<QSvgRenderer> renderer_;
    std::map<std::pair<int, int>, QPixmap> drawn_;
};

}  // namespace

QString trayIconName(std::string_view symbolName) {
    const bool known = std::find(traySymbolNames.begin(), traySymbolNames.end(), symbolName) !=
                       traySymbolNames.end();
    if (!known) return {};
    return QStringLiteral("plim-") +
           QString::fromUtf8(symbolName.data(), static_cast<qsizetype>(symbolName.size()));
}

QIcon trayIcon(std::string_view symbolName) {
    const QString name = trayIconName(symbolName);
    if (name.isEmpty()) return {};
    registerTrayIcons();
    const QString path = QStringLiteral(":/plim/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) return {};
    return QIcon(new TrayIconEngine(path));
}

}  // namespace plim::linux_desktop
