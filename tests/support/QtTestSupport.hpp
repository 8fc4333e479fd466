#pragma once

// Helpers for tests of the Qt adapters: one application object for the whole test program, a
// way to wait on the event loop, Qt connections to a private D-Bus bus, and scriptable services
// on it.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "support/PrivateBus.hpp"

namespace plim::test {

// The test program's one QApplication, made on first use; with `offscreen` it needs no display.
// The first call decides.
QApplication& ensureApplication(bool offscreen);

// Runs the event loop until `done` answers true or `timeout` passes; answers `done()`. The one
// way a test waits for something that happens on its own.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Lets the event loop run for `duration`, for checks that nothing happens meanwhile.
void runFor(std::chrono::milliseconds duration);

// The folder for screenshots and other things to look at after a run.
QString artifactsDirectory();

// A private bus (PrivateBus.hpp) that also hands out Qt connections, closed before the daemon
// stops.
class QtPrivateBus final : public PrivateBus {
public:
    explicit QtPrivateBus(Admits admits = Admits::ownUser) : PrivateBus(admits) {}
    ~QtPrivateBus() override;

    QString qAddress() const { return QString::fromStdString(address()); }
    // A new connection to this bus under `name`, which must be unique in the process.
    QDBusConnection connect(const QString& name);

private:
    std::vector<QString> connections_;
};

// A service on a bus whose one object answers every call through `handler`.
class FakeService final : public QDBusVirtualObject {
public:
    using Handler = std::function<void(const QDBusMessage& call, const QDBusConnection& bus)>;

    FakeService(QDBusConnection bus, const QString& service, const QString& path, Handler handler);
    ~FakeService() override;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    std::vector<QDBusMessage> calls() const;
    std::vector<QDBusMessage> callsOf(const QString& member) const;

private:
    QDBusConnection bus_;
    QString service_;
    QString path_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<QDBusMessage> calls_;
};

}  // namespace plim::test
