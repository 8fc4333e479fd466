#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <string_view>

namespace plim::linux_desktop {

// The symbol names the status item draws, each with its own icon in this program.
inline constexpr std::array<std::string_view, 5> traySymbolNames{
    "waveform.badge.mic",    "mic.and.signal.meter",          "waveform.circle",
    "checkmark.circle.fill", "exclamationmark.triangle.fill",
};

// The icon's file name without extension, as installed in the hicolor theme; empty for a
// name that is not one of traySymbolNames.
QString trayIconName(std::string_view symbolName);

// The icon for a symbol name, compiled into the program (so it works uninstalled); a null
// icon for an unknown name.
QIcon trayIcon(std::string_view symbolName);

}  // namespace plim::linux_desktop
