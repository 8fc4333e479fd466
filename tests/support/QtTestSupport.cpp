#include "support/QtTestSupport.hpp"

#include <QApplication>
#include <QThread>
#include <stdexcept>

namespace plim::testing {

void ensureApplication(bool offscreen) {
    if (QCoreApplication::instance() != nullptr) return;
    if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "plim-tests";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends: Qt objects in other tests' statics may outlast main.
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

PrivateBus::PrivateBus() {
    daemon_.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=/tmp")});
    if (!daemon_.waitForStarted(5000)) throw std::runtime_error("dbus-daemon did not start");
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(5000))
            throw std::runtime_error("dbus-daemon gave no address");
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) daemon_.kill();
    daemon_.waitForFinished(3000);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
}

FakeService::FakeService(QDBusConnection bus, const QString& service, const QString& path,
                         Handler handler)
    : bus_(std::move(bus)), service_(service), path_(path), handler_(std::move(handler)) {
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
    if (handler_) handler_(message, connection);
    return true;
}

std::vector<QDBusMessage> FakeService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<QDBusMessage> FakeService::callsOf(const QString& member) const {
    std::vector<QDBusMessage> result;
    for (const auto& call : calls()) {
        if (call.member() == member) result.push_back(call);
    }
    return result;
}

}  // namespace plim::testing
