#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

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

// Follows the running Plim's status for panels and scripts: one JSON object per line, at the
// start and on every change, until that Plim ends.
class StatusStream final : public QObject {
    Q_OBJECT
public:
    using Line = std::function<void(const QString& json)>;
    // done once the followed Plim ended; notRunning or failed when there was none to follow.
    using Ended = std::function<void(const ControlClient::Answer& answer)>;

    StatusStream(QDBusConnection bus, Line line, Ended ended);

    void start();

    // {"phase": …, "tooltip": …, "kept": …} from the interface's properties.
    static QString jsonLine(const QVariantMap& properties);

private Q_SLOTS:
    void propertiesChanged(const QDBusMessage& message);

private:
    void show();

    QDBusConnection bus_;
    Line line_;
    Ended ended_;
    QDBusServiceWatcher watcher_;
    QVariantMap properties_;
    QString shown_;
    // Changes heard before the first answer are already in it: the bus keeps one sender's
    // messages in order.
    bool answered_ = false;
};

}  // namespace plim::linux_desktop
