#include "platform/linux/hud/QtHUDPanel.hpp"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "hud/RecordingHUD.hpp"
#include "platform/linux/common/DesktopSession.hpp"
#include "platform/linux/hud/QtCanvas.hpp"
#include "platform/linux/hud/X11WindowState.hpp"

namespace plim::linux_desktop {

namespace {

// The y of the primary screen's lower edge in Qt's global, y-down coordinates: the line that
// is y = 0 in the panel's screen coordinates.
double screenSpaceBottom() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    const QRect geometry = screen->geometry();
    return geometry.y() + geometry.height();
}

Rect toScreenSpace(const QRect& r) {
    return {{static_cast<double>(r.x()), screenSpaceBottom() - (r.y() + r.height())},
            {static_cast<double>(r.width()), static_cast<double>(r.height())}};
}

Point toScreenSpace(const QPointF& p) {
    return {p.x(), screenSpaceBottom() - p.y()};
}

// On XWayland, a window the compositor manages is placed (centred) and focused by it; one it
// leaves alone (override-redirect) stays where we put it, above the others on every workspace,
// and a utility window of that kind never gets the keyboard focus.
Qt::WindowFlags placementOutsideTheWindowManager(const DesktopSession& session) {
    if (session.ownWindowsOnXWayland() &&
        QGuiApplication::platformName() == QStringLiteral("xcb")) {
        return Qt::X11BypassWindowManagerHint;
    }
    return {};
}

}  // namespace

class HUDWindow final : public QWidget {
public:
    HUDWindow(const Size& size, const DesktopSession& session)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus |
                               placementOutsideTheWindowManager(session)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Plim"));
        setFixedSize(static_cast<int>(std::lround(size.width)),
                     static_cast<int>(std::lround(size.height)));
    }

    PanelContentView* content = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!content) return;
        QPainter painter(this);
        QtCanvas canvas(painter, height(), fonts_, &sprites_);
        content->draw(canvas);
    }

    // A hidden panel waits for the next dictation without its images.
    void hideEvent(QHideEvent*) override { sprites_.clear(); }

    // Only the primary button drags or stops, as on any other panel.
    void mousePressEvent(QMouseEvent* event) override {
        if (content && event->button() == Qt::LeftButton) content->mouseDown(convert(*event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (content && (event->buttons() & Qt::LeftButton)) content->mouseDragged(convert(*event));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (content && event->button() == Qt::LeftButton) content->mouseUp(convert(*event));
    }

private:
    MouseEvent convert(const QMouseEvent& event) const {
        const QPointF local = event.position();
        return {{local.x(), height() - local.y()}, toScreenSpace(event.globalPosition())};
    }

    QtFonts fonts_;
    QtSprites sprites_;
};

QtHUDPanel::QtHUDPanel(const Rect& contentRect, const DesktopSession& session)
    : window_(std::make_unique<HUDWindow>(contentRect.size, session)) {
    setFrameOrigin(contentRect.origin);
}

QtHUDPanel::~QtHUDPanel() = default;

void QtHUDPanel::setContentView(PanelContentView* view) {
    window_->content = view;
    window_->update();
}

void QtHUDPanel::orderFrontRegardless() {
    window_->show();
    window_->raise();
    showOnAllWorkspaces(static_cast<unsigned long>(window_->winId()));
}

void QtHUDPanel::orderOut() {
    window_->hide();
}

Rect QtHUDPanel::frame() const {
    return toScreenSpace(window_->frameGeometry());
}

void QtHUDPanel::setFrameOrigin(Point origin) {
    const double top = screenSpaceBottom() - origin.y - window_->frameGeometry().height();
    window_->move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(top)));
}

std::optional<Rect> QtHUDPanel::mainScreenVisibleFrame() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return toScreenSpace(screen->availableGeometry());
}

void QtHUDPanel::setNeedsDisplay() {
    window_->update();
}

QWidget& QtHUDPanel::window() {
    return *window_;
}

HUDPanelFactory makeQtHUDPanelFactory(const DesktopSession& session) {
    return [session](const Rect& contentRect) {
        return std::make_unique<QtHUDPanel>(contentRect, session);
    };
}

DictationHUDFactory makeQtHUDFactory(MainLoop& loop, const DesktopSession& session) {
    return makeRecordingHUDFactory(loop, makeQtHUDPanelFactory(session));
}

}  // namespace plim::linux_desktop
