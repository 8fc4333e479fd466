#pragma once

// Helpers for tests of the Qt adapters: one application object for the whole test program, a
// way to wait on the event loop, a private D-Bus bus, and scriptable services on it.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace plim::testing {

// The test program's QApplication; with `offscreen` it needs no display.
void ensureApplication(bool offscreen);

// Runs the event loop until `done` answers true or `timeout` passes; answers `done()`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A D-Bus daemon of the test's own, stopped by its process id when the test ends.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    // A new connection to this bus under `name`, which must be unique in the process.
    QDBusConnection connect(const QString& name);

private:
    QProcess daemon_;
    QString address_;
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

}  // namespace plim::testing
