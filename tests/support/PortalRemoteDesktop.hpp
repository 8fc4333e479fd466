#pragma once

// A user's keyboard and mouse on a Wayland desktop whose shell has no input device of its own
// (KWin on its virtual backend): the desktop portal's RemoteDesktop session with both devices.
// The desktop treats its events as the user's: its own shortcuts see the keys, its panels the
// clicks. KDE's backend grants the session without asking.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QRandomGenerator>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/common/PortalRequest.hpp"
#include "support/QtTestSupport.hpp"

namespace plim::test {

class PortalRemoteDesktop {
public:
    PortalRemoteDesktop() {
        using namespace std::chrono_literals;
        using linux_desktop::PortalRequest;
        using linux_desktop::PortalResponse;
        PortalRequest::send(
            bus_, interface, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"),
              QStringLiteral("hands_%1").arg(QRandomGenerator::global()->generate())}},
            &context_, [this](std::optional<PortalResponse> created) {
                if (!created || created->code != 0) return finish(false);
                // A string in the portal's answer, but some give an object path.
                const QVariant handle = created->results.value(QStringLiteral("session_handle"));
                session_ = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                               ? qvariant_cast<QDBusObjectPath>(handle).path()
                               : handle.toString();
                PortalRequest::send(
                    bus_, interface, QStringLiteral("SelectDevices"),
                    {QVariant::fromValue(QDBusObjectPath(session_))},
                    {{QStringLiteral("types"), keyboardDevice | pointerDevice}}, &context_,
                    [this](std::optional<PortalResponse> selected) {
                        if (!selected || selected->code != 0) return finish(false);
                        PortalRequest::send(
                            bus_, interface, QStringLiteral("Start"),
                            {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {},
                            &context_, [this](std::optional<PortalResponse> started) {
                                const uint devices =
                                    started
                                        ? started->results.value(QStringLiteral("devices")).toUInt()
                                        : 0;
                                finish(started && started->code == 0 &&
                                       devices == (keyboardDevice | pointerDevice));
                            });
                    });
            });
        waitUntil([this] { return running_.has_value(); }, 10s);
    }
    ~PortalRemoteDesktop() {
        if (session_.isEmpty()) return;
        bus_.call(QDBusMessage::createMethodCall(linux_desktop::portalService, session_,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
    }
    PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
    PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

    // Both devices were granted.
    explicit operator bool() const { return running_.value_or(false); }

    // Presses the keys (X keysyms) in order and lets them go in reverse, each call answered
    // before the next goes (the portal may otherwise pass them on out of order).
    void chord(const std::vector<uint>& keysyms) {
        for (const uint keysym : keysyms) notify("NotifyKeyboardKeysym", int(keysym), 1u);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
            notify("NotifyKeyboardKeysym", int(*it), 0u);
        }
    }

    // The pointer to (x, y) of the screen: motion is relative without a screen-cast stream,
    // so it goes into the top left corner first, where the compositor stops it.
    void pointTo(int x, int y) {
        notify("NotifyPointerMotion", -100000.0, -100000.0);
        notify("NotifyPointerMotion", double(x), double(y));
    }

    static constexpr int leftButton = 0x110;   // BTN_LEFT
    static constexpr int rightButton = 0x111;  // BTN_RIGHT

    // `button` pressed and let go where the pointer is.
    void click(int button = leftButton) {
        notify("NotifyPointerButton", button, 1u);
        notify("NotifyPointerButton", button, 0u);
    }

private:
    static constexpr uint keyboardDevice = 1;
    static constexpr uint pointerDevice = 2;
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

    void finish(bool running) { running_ = running; }

    template <typename... Arguments>
    void notify(const char* method, Arguments... arguments) {
        using namespace std::chrono_literals;
        QDBusMessage call = QDBusMessage::createMethodCall(
            linux_desktop::portalService, linux_desktop::portalPath, interface, method);
        call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap{};
        (call << ... << arguments);
        bus_.call(call);
        // A moment between events, as a hand leaves.
        runFor(20ms);
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    QObject context_;
    QString session_;
    std::optional<bool> running_;
};

}  // namespace plim::test
