#pragma once

#include <QSettings>
#include <filesystem>

#include "platform/UserDefaults.hpp"

namespace plim::linux_desktop {

// User defaults in an INI file (QSettings, group [General]). Texts are stored as text, flags
// as "true"/"false". Each write reaches the file before it returns.
class QtUserDefaults final : public UserDefaults {
public:
    // $XDG_CONFIG_HOME/plim/plim.ini, else ~/.config/plim/plim.ini.
    static std::filesystem::path defaultPath();

    explicit QtUserDefaults(const std::filesystem::path& iniPath);

    void registerDefaults(const std::map<std::string, Value>& defaults) override;
    // Only a stored text counts: a list (a hand-written value with an unquoted comma) or any
    // other type reads as missing.
    std::optional<std::string> stringForKey(const std::string& key) override;
    // Only a stored flag or the text "true"/"false" (any letter case) counts; any other value
    // reads as missing, where a plain conversion would make most texts true.
    bool boolForKey(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;

private:
    QSettings settings_;
    RegisteredDefaults registered_;
};

}  // namespace plim::linux_desktop
