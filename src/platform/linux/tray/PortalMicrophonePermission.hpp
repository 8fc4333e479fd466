#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

#include "platform/MicrophonePermission.hpp"

namespace plim::linux_desktop {

// The record permission on Linux. Outside a sandbox nothing stands between a program and the
// sound server, so the microphone is granted. Inside Flatpak the desktop portal's device access
// is asked for the microphone each time; the portal remembers the user's choice and prompts
// only while it has none.
class PortalMicrophonePermission final : public MicrophonePermission {
public:
    static constexpr const char* flatpakMarker = "/.flatpak-info";

    // `sandboxMarker` is the file whose presence means the program runs inside Flatpak;
    // `currentDesktop` names the desktop as XDG_CURRENT_DESKTOP does (colon-separated).
    explicit PortalMicrophonePermission(QDBusConnection bus,
                                        QString sandboxMarker = QString::fromLatin1(flatpakMarker),
                                        QString currentDesktop = {});

    bool sandboxed() const;
    RecordPermission recordPermission() override;
    // The answer arrives later on the main thread, never inside this call.
    void requestRecordPermission(std::function<void(bool)> answer) override;
    // GNOME keeps each application's microphone access under its privacy settings; elsewhere
    // the sound settings (which the menu opens) are where the input is allowed and unmuted.
    std::string deniedGuidance() const override;

private:
    QDBusConnection bus_;
    QString sandboxMarker_;
    QString currentDesktop_;
};

}  // namespace plim::linux_desktop
