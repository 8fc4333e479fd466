/*
 * Keeps one QApplication per test process, runs its event loop while a test polls for a condition,
 * and gives a folder for artifacts. QtPrivateBus hands out named Qt connections to a PrivateBus
 * daemon and disconnects each of them in its own destructor, which runs before the base class
 * stops the daemon. FakeService puts a virtual object and a service name on a connection, records
 * every message it gets under a mutex, and then passes the message to its handler.
 */
#include "support/QtTestSupport.hpp"

#include <QDir>
#include <QThread>
#include <stdexcept>

namespace plim::test {

QApplication& ensureApplication(bool offscreen) {
    static QApplication* application = [offscreen] {
        // The platform has to be set before the QApplication is built, because the platform plugin
        // is chosen at construction.
        if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because QApplication keeps references to argc and argv, so they must
        // outlive it.
        static int argc = 1;
        static char name[] = "plim-tests";
        static char* argv[] = {name, nullptr};
        // Lives until the process ends: Qt objects in other tests' statics may outlast main.
        auto* made = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *application;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so a condition that already holds answers true
    // even with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    // The condition never holds, so this always takes the full duration and returns false.
    waitUntil([] { return false; }, duration);
}

QString artifactsDirectory() {
    const QString artifacts =
        qEnvironmentVariable("PLIM_TEST_ARTIFACTS", QDir::tempPath() + "/plim-test-artifacts");
    QDir().mkpath(artifacts);
    return artifacts;
}

QtPrivateBus::~QtPrivateBus() {
    for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
}

QDBusConnection QtPrivateBus::connect(const QString& name) {
    if (address().empty()) throw std::runtime_error("dbus-daemon did not start");
    connections_.push_back(name);
    return QDBusConnection::connectToBus(qAddress(), name);
}

FakeService::FakeService(QDBusConnection bus, const QString& service, const QString& path,
                         Handler handler)
    : bus_(std::move(bus)), service_(service), path_(path), handler_(std::move(handler)) {
    // If either registration fails, the constructor throws, and the destructor never runs for this
    // half-built object.
    if (!bus_.registerVirtualObject(path_, this) || !bus_.registerService(service_)) {
        throw std::runtime_error("cannot register " + service_.toStdString());
    }
}

FakeService::~FakeService() {
    bus_.unregisterService(service_);
    bus_.unregisterObject(path_);
}

bool FakeService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(message);
    }
    // Answering true marks every message as handled; any reply is left to the handler.
    if (handler_) handler_(message, connection);
    return true;
}

std::vector<QDBusMessage> FakeService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<QDBusMessage> FakeService::callsOf(const QString& member) const {
    std::vector<QDBusMessage> result;
    // This filters a copy taken under the lock, so the mutex is not held while iterating.
    for (const auto& call : calls()) {
        if (call.member() == member) result.push_back(call);
    }
    return result;
}

}  // namespace plim::test
