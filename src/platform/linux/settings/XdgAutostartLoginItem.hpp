#pragma once

#include <filesystem>
#include <string>

#include "platform/LoginItem.hpp"

namespace plim::linux_desktop {

// Launch at login as an XDG autostart entry. The program is registered exactly when its entry
// exists and is neither Hidden=true nor X-GNOME-Autostart-enabled=false; registering writes a
// fresh entry (atomically), unregistering removes it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // $XDG_CONFIG_HOME/autostart/io.plim.Plim.desktop, else under ~/.config.
    static std::filesystem::path defaultPath();

    // `program` is the absolute path of the executable the entry starts.
    XdgAutostartLoginItem(std::filesystem::path entryPath, std::filesystem::path program);

    LoginItemStatus status() override;
    Status<PlatformError> registerItem() override;
    Status<PlatformError> unregisterItem() override;

private:
    std::filesystem::path entryPath_;
    std::filesystem::path program_;
};

// The program path as one argument of a desktop entry's Exec key, quoted and escaped so that
// no character of the path is read as a field code, a separator or an escape. Fails on a path
// that is not absolute or holds a control character, which no Exec line can carry.
Result<std::string, PlatformError> desktopExecArgument(const std::filesystem::path& program);

}  // namespace plim::linux_desktop
