#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace plim::linux_desktop {

// A settings program and its fixed arguments. Nothing from outside goes into them.
struct SettingsCommand {
    QString program;
    QStringList arguments;

    friend bool operator==(const SettingsCommand&, const SettingsCommand&) = default;
};

// Picks the program that shows the microphone's settings on this desktop: the desktop's own
// settings first (`currentDesktop` is XDG_CURRENT_DESKTOP, a colon-separated list), then a
// stand-alone volume control. `installed` tells whether a program is on the PATH.
std::optional<SettingsCommand> chooseSoundSettingsCommand(
    const QString& currentDesktop, const std::function<bool(const QString&)>& installed);

// Starts the program chosen for `currentDesktop` detached; does nothing when there is none.
// Answers whether one was started.
bool openSoundSettings(const QString& currentDesktop);

}  // namespace plim::linux_desktop
