/*
 * Resolves the XDG base folders from the environment, falling back to folders under the home
 * folder Qt reports.
 */
#include "platform/linux/common/XdgPaths.hpp"

#include <QDir>
#include <cstdlib>

namespace plim::linux_desktop {

namespace {

std::filesystem::path baseDirectory(const char* variable, const char* fallback) {
    const char* configured = std::getenv(variable);
    // An unset, empty or relative value falls back: XDG_CONFIG_HOME=conf gives ~/.config.
    if (configured != nullptr && configured[0] == '/') return configured;
    return std::filesystem::path(QDir::homePath().toStdString()) / fallback;
}

}  // namespace

std::filesystem::path xdgConfigHome() {
    return baseDirectory("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path xdgStateHome() {
    return baseDirectory("XDG_STATE_HOME", ".local/state");
}

}  // namespace plim::linux_desktop
