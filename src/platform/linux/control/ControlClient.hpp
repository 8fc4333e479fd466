#pragma once

#include <QDBusConnection>
#include <QString>

namespace plim::linux_desktop {

// Calls on the running Plim's interface, for the `plim` command and for a second launch.
class ControlClient {
public:
    explicit ControlClient(QDBusConnection bus);

    struct Answer {
        enum class Kind { done, notRunning, failed } kind = Kind::failed;
        // The Phase property for phase(); the bus's error text when failed.
        QString text;
    };

    // Calls one method of the interface (Toggle, Start, ... ) and waits for its reply.
    Answer call(const QString& method) const;
    Answer phase() const;

private:
    Answer send(const class QDBusMessage& message) const;

    QDBusConnection bus_;
};

}  // namespace plim::linux_desktop
