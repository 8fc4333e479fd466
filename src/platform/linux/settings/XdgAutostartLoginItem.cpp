/*
 * Keeps the program's launch at login as an XDG autostart entry file. status() reads the entry's
 * [Desktop Entry] group, registerItem() writes a whole new entry with an Exec line from
 * desktopExecArgument(), and unregisterItem() deletes the file. Only the two paths are kept
 * between calls, so each call reads or writes the file anew.
 */
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"

#include <QSaveFile>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/ApplicationIdentifier.hpp"
#include "platform/linux/common/XdgPaths.hpp"

namespace plim::linux_desktop {

namespace {

// Strips leading spaces and tabs and trailing spaces, tabs and \r, so a file with CRLF endings
// reads the same: "  Hidden = true\r" splits into key "Hidden" and value "true". A blank line
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

PlatformError writeError(const std::filesystem::path& path, const std::string& reason) {
    return {"Could not write the autostart entry " + path.string() + ": " + reason + "."};
}

}  // namespace

std::filesystem::path XdgAutostartLoginItem::defaultPath() {
    return xdgConfigHome() / "autostart" / (std::string(applicationIdentifier) + ".desktop");
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path entryPath,
                                             std::filesystem::path program)
    : entryPath_(std::move(entryPath)), program_(std::move(program)) {}

// If exists() fails its error is ignored and it reports false, so the entry reads as not
// registered. An entry that exists but cannot be opened, or is a directory, reads as notFound.
LoginItemStatus XdgAutostartLoginItem::status() {
    std::error_code ignored;
    if (!std::filesystem::exists(entryPath_, ignored)) return LoginItemStatus::notRegistered;
    std::ifstream entry(entryPath_);
    if (!entry || std::filesystem::is_directory(entryPath_, ignored)) {
        return LoginItemStatus::notFound;
    }
    // Keys count only inside [Desktop Entry]; the same key under any other group, such as an
    // action group, is passed over.
    bool inMainGroup = false;
    std::string line;
    while (std::getline(entry, line)) {
        std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(text.substr(0, equals));
        const std::string_view value = trimmed(text.substr(equals + 1));
        // Values are compared exactly as written, so Hidden=True or Hidden=1 does not hide the
        // entry.
        if (key == "Hidden" && value == "true") return LoginItemStatus::notRegistered;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") {
            return LoginItemStatus::notRegistered;
        }
    }
    // Any readable entry without either switch counts as enabled, even one with no Exec key.
    return LoginItemStatus::enabled;
}

Status<PlatformError> XdgAutostartLoginItem::registerItem() {
    // The path is checked before anything is created, so a rejected path leaves no new folder
    // behind.
    auto exec = desktopExecArgument(program_);
    if (!exec) return exec.error();

    std::error_code error;
    const std::filesystem::path folder = entryPath_.parent_path();
    std::filesystem::create_directories(folder, error);
    if (error) {
        return PlatformError{"Could not create the autostart folder " + folder.string() + ": " +
                             error.message() + "."};
    }

    // The entry is written whole each time, so keys added to it by hand, Hidden among them, do not
    // survive a new registration.
    const std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Plim\n"
        "Comment=Dictation from the tray\n"
        "Exec=" +
        exec.value() +
        "\n"
        "Terminal=false\n";
    // Written beside the entry and renamed over it, so a failure leaves the old entry whole.
    QSaveFile file(QString::fromStdString(entryPath_.string()));
    if (!file.open(QIODevice::WriteOnly)) {
        return writeError(entryPath_, file.errorString().toStdString());
    }
    const auto size = static_cast<qint64>(contents.size());
    if (file.write(contents.data(), size) != size || !file.commit()) {
        return writeError(entryPath_, file.errorString().toStdString());
    }
    return Ok{};
}

Status<PlatformError> XdgAutostartLoginItem::unregisterItem() {
    std::error_code error;
    std::filesystem::remove(entryPath_, error);
    // An entry that is already gone is what was asked for.
    if (error && error != std::errc::no_such_file_or_directory) {
        return PlatformError{"Could not remove the autostart entry " + entryPath_.string() + ": " +
                             error.message() + "."};
    }
    return Ok{};
}

Result<std::string, PlatformError> desktopExecArgument(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (!program.is_absolute()) {
        return PlatformError{"The program path " + path + " is not absolute."};
    }
    // Only bytes below 0x20 and 0x7f are refused. Bytes from 0x80 up, as in UTF-8 names, pass
    // through unchanged.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) {
            return PlatformError{"The program path holds a control character."};
        }
    }
    // Inside double quotes the Exec rules escape " ` $ \ with a backslash; then the value's
    // own escaping doubles every backslash, and % is written %% so it is no field code.
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace plim::linux_desktop
