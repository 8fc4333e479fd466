#include "platform/linux/tray/TrayIcons.hpp"

#include <QFile>
#include <algorithm>

// The icons are linked in from a static library, so their registration is asked for by name.
static void registerTrayIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(plim_icons);
        return true;
    }();
    (void)registered;
}

namespace plim::linux_desktop {

QString trayIconName(std::string_view symbolName) {
    const bool known = std::find(traySymbolNames.begin(), traySymbolNames.end(), symbolName) !=
                       traySymbolNames.end();
    if (!known) return {};
    return QStringLiteral("plim-") +
           QString::fromUtf8(symbolName.data(), static_cast<qsizetype>(symbolName.size()));
}

QIcon trayIcon(std::string_view symbolName) {
    const QString name = trayIconName(symbolName);
    if (name.isEmpty()) return {};
    registerTrayIcons();
    const QString path = QStringLiteral(":/plim/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) return {};
    // Drawn from the vector file at whatever size the tray asks for.
    return QIcon(path);
}

}  // namespace plim::linux_desktop
