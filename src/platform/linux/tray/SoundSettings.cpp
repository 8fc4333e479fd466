/*
 * Chooses and starts the program that shows the microphone's settings. A fixed table pairs each
 * settings program with the desktops it belongs to. chooseSoundSettingsCommand walks that table
 * twice: first for an installed entry naming one of the current desktops, then for an installed
 * entry with no desktops. openSoundSettings supplies a PATH lookup as the installed test and
 * starts the chosen program detached.
 */
#include "platform/linux/tray/SoundSettings.hpp"

#include <QProcess>
#include <QStandardPaths>

namespace plim::linux_desktop {

namespace {

struct Candidate {
    // Desktop names (as in XDG_CURRENT_DESKTOP) the program belongs to; empty for any desktop.
    QStringList desktops;
    SettingsCommand command;
};

// Order matters because the first installed match wins; on KDE, for example, systemsettings is
// tried before systemsettings5.
const QList<Candidate>& candidates() {
    static const QList<Candidate> list{
        {{"GNOME", "Unity", "ubuntu"}, {"gnome-control-center", {"sound"}}},
        {{"Budgie"}, {"budgie-control-center", {"sound"}}},
        {{"KDE"}, {"systemsettings", {"kcm_pulseaudio"}}},
        {{"KDE"}, {"systemsettings5", {"kcm_pulseaudio"}}},
        {{"MATE"}, {"mate-volume-control", {"--page=input"}}},
        {{"X-Cinnamon", "Cinnamon"}, {"cinnamon-settings", {"sound"}}},
        // Anywhere else: the PulseAudio volume control on its input devices tab.
        {{}, {"pavucontrol", {"--tab=4"}}},
    };
    return list;
}

}  // namespace

std::optional<SettingsCommand> chooseSoundSettingsCommand(
    const QString& currentDesktop, const std::function<bool(const QString&)>& installed) {
    // For example, "ubuntu:GNOME" gives [ubuntu, GNOME], empty parts such as those of "::" are
    // dropped, and matching ignores case.
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    auto belongsHere = [&](const Candidate& candidate) {
        for (const auto& name : candidate.desktops) {
            if (desktops.contains(name, Qt::CaseInsensitive)) return true;
        }
        return false;
    };
    for (const auto& candidate : candidates()) {
        if (belongsHere(candidate) && installed(candidate.command.program)) {
            return candidate.command;
        }
    }
    // Reached when no program of the named desktops is installed. With an empty currentDesktop,
    // belongsHere is false for every entry, so installed is first asked here.
    for (const auto& candidate : candidates()) {
        if (candidate.desktops.isEmpty() && installed(candidate.command.program)) {
            return candidate.command;
        }
    }
    return std::nullopt;
}

bool openSoundSettings(const QString& currentDesktop) {
    const auto command = chooseSoundSettingsCommand(currentDesktop, [](const QString& program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    });
    // Nothing installed to open: nothing is started and the caller gets false.
    if (!command) return false;
    // No shell: the program and its arguments are fixed above.
    return QProcess::startDetached(command->program, command->arguments);
}

}  // namespace plim::linux_desktop
