#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/KeyEvents.hpp"

namespace plim::linux_desktop {

// Keystrokes through the desktop portal's RemoteDesktop keyboard, for Wayland desktops that
// offer neither XTest into the window in front nor a virtual keyboard (GNOME, KDE Plasma).
// The desktop asks the user once; the portal's restore token, kept in `tokenFile` (beside the
// settings, readable by the user alone), lets later sessions start without asking again.
//
// The conversation is asynchronous and keystrokes are not: a paste needed before the session
// is running starts it and is reported as not reaching (the transcript is copied), and the
// next one goes through. A refusal, or a desktop without the portal, is final for this run:
// the user is not asked at every dictation.
class RemoteDesktopKeyEvents final : public QObject, public KeyEvents {
    Q_OBJECT
public:
    enum class State { idle, asking, running, refused, unavailable };

    // Runs the function it is given when the keys may go; at once if it is empty.
    using KeystrokeGate = std::function<void(std::function<void()>)>;

    // The keys of each chord wait for `gate`: the window they reach reads the clipboard
    // through the compositor, which may not have taken our newest one yet.
    RemoteDesktopKeyEvents(QDBusConnection bus, std::filesystem::path tokenFile,
                           KeystrokeGate gate = {});
    ~RemoteDesktopKeyEvents() override;

    // Where the token is kept: beside the settings file.
    static std::filesystem::path defaultTokenFile();

    // Starts the session now when the user agreed in an earlier run (a token is kept), so
    // that the first paste already reaches; never asks the user from here.
    void resume();
    State state() const { return state_; }

    bool reachesFrontmostWindow() override;
    bool send(const Chord& chord) override;

private Q_SLOTS:
    void sessionClosed();

private:
    void begin();
    void selectDevices();
    void startSession();
    void fail(State state);
    // Queues the keys (keysym, pressed); each is sent once the portal took the one before.
    void sendKeysyms(const std::vector<std::pair<int, bool>>& keys);
    void sendFirstKey();
    QString readToken() const;
    void keepToken(const QString& token) const;

    QDBusConnection bus_;
    std::filesystem::path tokenFile_;
    KeystrokeGate gate_;
    State state_ = State::idle;
    QString session_;
    std::deque<std::pair<int, bool>> keysInFlight_;
};

}  // namespace plim::linux_desktop
