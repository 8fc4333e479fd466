#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "app/DictationControl.hpp"
#include "app/DictationPhase.hpp"
#include "platform/linux/control/ControlNames.hpp"

namespace plim::linux_desktop {

// What panels and scripts watch: the phase, the tooltip's text and whether a kept recording
// exists.
struct ControlStatus {
    DictationPhase phase = DictationPhase::idle;
    std::string toolTip;
    bool keptRecording = false;

    bool operator==(const ControlStatus&) const = default;
};

// The running Plim's interface on the session bus: one instance per session owns the name,
// and other programs (the `plim` command, desktop shortcuts, scripts) drive the dictation and
// watch its phase through it: methods Toggle, Start, Stop, Cancel, Retry, OpenSettings, Quit,
// PushToTalkPress and PushToTalkRelease, the read-only properties Phase, ToolTip and
// HasKeptRecording, and the signal PhaseChanged.
//
// Only the session's own user is served, whatever the call, a property's read included. Qt
// tells an exported object who calls its methods but not who reads its properties, so the
// object answers every message itself.
class ControlService final : public QDBusVirtualObject {
public:
    using Perform = std::function<void(ControlCommand)>;
    using CurrentStatus = std::function<ControlStatus()>;

    ControlService(QDBusConnection bus, Perform perform, CurrentStatus currentStatus);
    ~ControlService() override;

    enum class Claim {
        owned,        // this process is the one Plim of the session
        taken,        // another Plim owns the name
        unavailable,  // no session bus, or it refused the name: run without the interface
    };
    // Push-to-talk's press and release from a desktop binding (methods PushToTalkPress and
    // PushToTalkRelease): `pressed` is true for the press. Without it they do nothing.
    void onPushToTalk(std::function<void(bool pressed)> pushToTalk) {
        pushToTalk_ = std::move(pushToTalk);
    }

    // Publishes the object, then takes the name, so whoever sees the name finds the object.
    Claim claim();

    // Tells watchers what changed since the last call: PhaseChanged for a new phase, and the
    // standard PropertiesChanged with each property that differs.
    void statusChanged();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& call, const QDBusConnection& bus) override;

private:
    QVariantMap properties(const ControlStatus& status) const;
    QDBusMessage answerProperties(const QDBusMessage& call) const;

    QDBusConnection bus_;
    Perform perform_;
    CurrentStatus currentStatus_;
    std::function<void(bool)> pushToTalk_;
    // What watchers were last told.
    ControlStatus told_;
    bool registered_ = false;
};

}  // namespace plim::linux_desktop
