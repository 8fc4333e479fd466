#include "platform/linux/common/XdgPaths.hpp"

#include <QDir>
#include <cstdlib>

namespace plim::linux_desktop {

std::filesystem::path xdgConfigHome() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured != nullptr && configured[0] == '/') return configured;
    return std::filesystem::path(QDir::homePath().toStdString()) / ".config";
}

}  // namespace plim::linux_desktop
