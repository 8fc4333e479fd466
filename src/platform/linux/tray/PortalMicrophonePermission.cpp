#include "platform/linux/tray/PortalMicrophonePermission.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include "platform/linux/common/PortalRequest.hpp"

namespace plim::linux_desktop {

PortalMicrophonePermission::PortalMicrophonePermission(QDBusConnection bus, QString sandboxMarker,
                                                       QString currentDesktop)
    : bus_(std::move(bus)),
      sandboxMarker_(std::move(sandboxMarker)),
      currentDesktop_(std::move(currentDesktop)) {}

bool PortalMicrophonePermission::sandboxed() const {
    return QFileInfo::exists(sandboxMarker_);
}

RecordPermission PortalMicrophonePermission::recordPermission() {
    // A sandboxed program cannot read the portal's stored decision; asking is how it learns it,
    // and the portal prompts only when it has no decision yet.
    return sandboxed() ? RecordPermission::undetermined : RecordPermission::granted;
}

void PortalMicrophonePermission::requestRecordPermission(std::function<void(bool)> answer) {
    PortalRequest::send(
        bus_, QStringLiteral("org.freedesktop.portal.Device"), QStringLiteral("AccessDevice"),
        {quint32(QCoreApplication::applicationPid()), QStringList{QStringLiteral("microphone")}},
        {}, nullptr, [answer = std::move(answer)](std::optional<PortalResponse> response) {
            // Without a bus, or with a portal that is missing or (as its device access does for
            // sandboxed callers) refuses the question, nothing here can ask the user: the sound
            // server applies its own policy when the recording starts, and its refusal is
            // reported there.
            answer(!response || response->code == 0);
        });
}

std::string PortalMicrophonePermission::deniedGuidance() const {
    for (const auto& name : currentDesktop_.split(u':', Qt::SkipEmptyParts)) {
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) {
            return "Allow Plim in Settings > Privacy > Microphone.";
        }
    }
    return "Allow Plim to use the microphone in the desktop's sound settings (Open Microphone "
           "Settings\u2026 in Plim's menu), and check that the input is not muted.";
}

}  // namespace plim::linux_desktop
