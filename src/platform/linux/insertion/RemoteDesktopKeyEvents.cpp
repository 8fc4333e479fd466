#include "platform/linux/insertion/RemoteDesktopKeyEvents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <fstream>
#include <vector>

#include "platform/linux/common/PortalRequest.hpp"
#include "platform/linux/common/XdgPaths.hpp"

namespace plim::linux_desktop {

namespace {

const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The portal's device types and persistence modes.
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;

// X keysyms: the portal types by symbol, so the user's layout does not matter.
constexpr int keysymControlL = 0xffe3;
constexpr int keysymShiftL = 0xffe1;
constexpr int keysymAltL = 0xffe9;
constexpr int keysymInsert = 0xff63;
constexpr int keysymLowercaseA = 0x61;

int keysymFor(Modifier modifier) {
    switch (modifier) {
        case Modifier::control:
            return keysymControlL;
        case Modifier::shift:
            return keysymShiftL;
        case Modifier::alt:
            return keysymAltL;
    }
    return 0;
}

QString sessionHandle(const QVariant& handle) {
    // A string in the portal's answer, but some give an object path.
    return handle.userType() == qMetaTypeId<QDBusObjectPath>()
               ? qvariant_cast<QDBusObjectPath>(handle).path()
               : handle.toString();
}

}  // namespace

RemoteDesktopKeyEvents::RemoteDesktopKeyEvents(QDBusConnection bus, std::filesystem::path tokenFile,
                                               KeystrokeGate gate)
    : bus_(std::move(bus)), tokenFile_(std::move(tokenFile)), gate_(std::move(gate)) {}

RemoteDesktopKeyEvents::~RemoteDesktopKeyEvents() {
    if (session_.isEmpty()) return;
    bus_.call(QDBusMessage::createMethodCall(portalService, session_, sessionInterface,
                                             QStringLiteral("Close")),
              QDBus::NoBlock);
}

std::filesystem::path RemoteDesktopKeyEvents::defaultTokenFile() {
    return xdgConfigHome() / "plim" / "remote-desktop-token";
}

void RemoteDesktopKeyEvents::resume() {
    if (state_ == State::idle && !readToken().isEmpty()) begin();
}

bool RemoteDesktopKeyEvents::reachesFrontmostWindow() {
    if (state_ == State::idle) begin();
    return state_ == State::running;
}

void RemoteDesktopKeyEvents::begin() {
    state_ = State::asking;
    PortalRequest::send(
        bus_, remoteDesktopInterface, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"),
          QStringLiteral("plim_%1").arg(QRandomGenerator::global()->generate())}},
        this, [this](std::optional<PortalResponse> response) {
            if (!response) return fail(State::unavailable);
            session_ = sessionHandle(response->results.value(QStringLiteral("session_handle")));
            if (response->code != 0 || session_.isEmpty()) return fail(State::refused);
            bus_.connect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(sessionClosed()));
            selectDevices();
        });
}

void RemoteDesktopKeyEvents::selectDevices() {
    QVariantMap options{{QStringLiteral("types"), keyboardDevice},
                        {QStringLiteral("persist_mode"), persistUntilRevoked}};
    if (const QString token = readToken(); !token.isEmpty()) {
        options.insert(QStringLiteral("restore_token"), token);
    }
    PortalRequest::send(bus_, remoteDesktopInterface, QStringLiteral("SelectDevices"),
                        {QVariant::fromValue(QDBusObjectPath(session_))}, options, this,
                        [this](std::optional<PortalResponse> response) {
                            if (!response) return fail(State::unavailable);
                            if (response->code != 0) return fail(State::refused);
                            startSession();
                        });
}

void RemoteDesktopKeyEvents::startSession() {
    // No window of ours to hang the desktop's question on: it comes as a window of its own.
    PortalRequest::send(bus_, remoteDesktopInterface, QStringLiteral("Start"),
                        {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {}, this,
                        [this](std::optional<PortalResponse> response) {
                            if (!response) return fail(State::unavailable);
                            const uint devices =
                                response->results.value(QStringLiteral("devices")).toUInt();
                            if (response->code != 0 || (devices & keyboardDevice) == 0) {
                                return fail(State::refused);
                            }
                            // The portal hands out a new token each time; the old one is spent.
                            const QString token =
                                response->results.value(QStringLiteral("restore_token")).toString();
                            if (!token.isEmpty()) keepToken(token);
                            state_ = State::running;
                        });
}

void RemoteDesktopKeyEvents::fail(State state) {
    if (!session_.isEmpty()) {
        // A refused session's closing is not a revocation (see sessionClosed).
        bus_.disconnect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                        SLOT(sessionClosed()));
        bus_.call(QDBusMessage::createMethodCall(portalService, session_, sessionInterface,
                                                 QStringLiteral("Close")),
                  QDBus::NoBlock);
        session_.clear();
    }
    state_ = state;
}

void RemoteDesktopKeyEvents::sessionClosed() {
    // The desktop closes a refused session right after its answer, and the bus may hand that
    // over even after we stopped listening: only a running session's end is a revocation.
    if (state_ != State::running) return;
    // The desktop ended the session (the user revoked it, say): asked again when next needed.
    bus_.disconnect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(sessionClosed()));
    session_.clear();
    state_ = State::idle;
}

bool RemoteDesktopKeyEvents::send(const Chord& chord) {
    if (state_ != State::running) return false;
    const auto letter = letterOf(chord.key);
    const int key = letter ? keysymLowercaseA + (*letter - 'a') : keysymInsert;
    std::vector<int> modifiers;
    for (const Modifier modifier : modifiersInPressOrder) {
        if (chord.modifiers.has(modifier)) modifiers.push_back(keysymFor(modifier));
    }
    // The modifier keys go down before the key and up after it, in reverse order.
    std::vector<std::pair<int, bool>> keys;
    for (const int modifier : modifiers) keys.emplace_back(modifier, true);
    keys.emplace_back(key, true);
    keys.emplace_back(key, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keys.emplace_back(*it, false);
    if (!gate_) {
        sendKeysyms(keys);
        return true;
    }
    gate_([self = QPointer(this), keys] {
        if (self && self->state_ == State::running) self->sendKeysyms(keys);
    });
    return true;
}

void RemoteDesktopKeyEvents::sendKeysyms(const std::vector<std::pair<int, bool>>& keys) {
    const bool idle = keysInFlight_.empty();
    keysInFlight_.insert(keysInFlight_.end(), keys.begin(), keys.end());
    if (idle) sendFirstKey();
}

void RemoteDesktopKeyEvents::sendFirstKey() {
    if (keysInFlight_.empty()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, remoteDesktopInterface, QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap{}
         << keysInFlight_.front().first << uint(keysInFlight_.front().second ? 1 : 0);
    // The portal may handle calls side by side and hand them to the desktop in another order
    // (measured on Plasma: "v" pressed before Ctrl and never let go, so it repeated): each key
    // goes once the one before was taken, the keys of a later chord after this one's. A key
    // the portal refused does not stop the rest, which let go what was pressed.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                keysInFlight_.pop_front();
                if (state_ == State::running) {
                    sendFirstKey();
                } else {
                    keysInFlight_.clear();
                }
            });
}

QString RemoteDesktopKeyEvents::readToken() const {
    QFile file(QString::fromStdString(tokenFile_.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

void RemoteDesktopKeyEvents::keepToken(const QString& token) const {
    // Written whole beside the old one and moved over it, never readable by others.
    std::error_code error;
    std::filesystem::create_directories(tokenFile_.parent_path(), error);
    const std::filesystem::path temporary = tokenFile_.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const QByteArray bytes = token.toUtf8();
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), tokenFile_.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}

}  // namespace plim::linux_desktop
