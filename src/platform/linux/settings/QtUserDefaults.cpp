#include "platform/linux/settings/QtUserDefaults.hpp"

#include "platform/linux/common/XdgPaths.hpp"

namespace plim::linux_desktop {

namespace {

QString qtKey(const std::string& key) {
    return QString::fromStdString(key);
}

}  // namespace

std::filesystem::path QtUserDefaults::defaultPath() {
    return xdgConfigHome() / "plim" / "plim.ini";
}

QtUserDefaults::QtUserDefaults(const std::filesystem::path& iniPath)
    : settings_(QString::fromStdString(iniPath.string()), QSettings::IniFormat) {}

void QtUserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    registered_.add(defaults);
}

std::optional<std::string> QtUserDefaults::stringForKey(const std::string& key) {
    QVariant stored = settings_.value(qtKey(key));
    if (stored.typeId() == QMetaType::QString) return stored.toString().toStdString();
    return registered_.string(key);
}

bool QtUserDefaults::boolForKey(const std::string& key) {
    QVariant stored = settings_.value(qtKey(key));
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        QString text = stored.toString();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    }
    return registered_.boolean(key);
}

void QtUserDefaults::setString(const std::string& key, const std::string& value) {
    settings_.setValue(qtKey(key), QString::fromStdString(value));
    settings_.sync();
}

void QtUserDefaults::setBool(const std::string& key, bool value) {
    settings_.setValue(qtKey(key), value);
    settings_.sync();
}

}  // namespace plim::linux_desktop
