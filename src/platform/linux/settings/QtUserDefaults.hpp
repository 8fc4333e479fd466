#pragma once

#include <QSettings>
#include <QVariant>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/UserDefaults.hpp"

namespace plim::linux_desktop {

// User defaults in an INI file (QSettings, group [General]). Texts are stored as text, flags
// as "true"/"false". Each write is tried on the file before it returns; synchronize() says
// whether it got there.
//
// QSettings rewrites a file it could not parse from the entries it could, dropping the rest:
// before the first write over such a file, the file as it was is kept beside it
// (unreadablePath()), so that nothing written there by hand is lost unseen. While no copy can be
// made the file is left as it is: the values are held and synchronize() reports why.
class QtUserDefaults final : public UserDefaults {
public:
    // $XDG_CONFIG_HOME/plim/plim.ini, else ~/.config/plim/plim.ini.
    static std::filesystem::path defaultPath();

    // Where a settings file that could not be read in full is kept before it is written over.
    static std::filesystem::path unreadablePath(const std::filesystem::path& iniPath);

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
    Status<PlatformError> synchronize() override;

    // Whether the file holds a value under `key`, of whatever type.
    bool isStored(const std::string& key) const;
    // The entries of a section of the file other than [General], as texts, in the file's order
    // of keys; a value that is not a text reads as empty.
    std::vector<std::pair<std::string, std::string>> section(const std::string& name) const;

private:
    void open();
    QVariant stored(const std::string& key) const;
    // Sets an unparsable file aside, then hands it the values held; false while it cannot.
    bool fileMayBeWritten();
    void write(const std::string& key, const QVariant& value);

    std::filesystem::path path_;
    std::unique_ptr<QSettings> settings_;
    // The values written since the file last took every one of them.
    std::map<QString, QVariant> unsaved_;
    bool unparsable_ = false;
    RegisteredDefaults registered_;
};

}  // namespace plim::linux_desktop
