#include "platform/linux/settings/QtUserDefaults.hpp"

#include <QFile>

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

std::filesystem::path QtUserDefaults::unreadablePath(const std::filesystem::path& iniPath) {
    return std::filesystem::path(iniPath).concat(".unreadable");
}

QtUserDefaults::QtUserDefaults(const std::filesystem::path& iniPath) : path_(iniPath) {
    open();
}

// A QSettings keeps the first error it meets for good, so a file that could not be parsed
// would hide every later failure to write. A second instance over the same file shares the
// entries already read and starts without the error.
void QtUserDefaults::open() {
    const QString file = QString::fromStdString(path_.string());
    settings_.reset();
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
    // Sections are parsed when first read: reading every key finds an error anywhere.
    settings_->allKeys();
    if (settings_->status() != QSettings::FormatError) return;
    unparsable_ = true;
    settings_.reset();
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

void QtUserDefaults::registerDefaults(const std::map<std::string, Value>& defaults) {
    registered_.add(defaults);
}

std::optional<std::string> QtUserDefaults::stringForKey(const std::string& key) {
    QVariant stored = settings_->value(qtKey(key));
    if (stored.typeId() == QMetaType::QString) return stored.toString().toStdString();
    return registered_.string(key);
}

bool QtUserDefaults::boolForKey(const std::string& key) {
    QVariant stored = settings_->value(qtKey(key));
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        QString text = stored.toString();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    }
    return registered_.boolean(key);
}

void QtUserDefaults::setString(const std::string& key, const std::string& value) {
    write(key, QString::fromStdString(value));
}

void QtUserDefaults::setBool(const std::string& key, bool value) {
    write(key, value);
}

void QtUserDefaults::write(const std::string& key, const QVariant& value) {
    if (unparsable_) {
        const QString file = QString::fromStdString(path_.string());
        const QString aside = QString::fromStdString(unreadablePath(path_).string());
        QFile::remove(aside);
        // Without a copy the write goes ahead all the same: the user's save comes first.
        QFile::copy(file, aside);
        unparsable_ = false;
    }
    unsaved_.insert_or_assign(qtKey(key), value);
    settings_->setValue(qtKey(key), value);
    settings_->sync();
}

Status<PlatformError> QtUserDefaults::synchronize() {
    if (unsaved_.empty()) return Ok{};
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        // The error may be an earlier one that stuck: a fresh instance, handed the values
        // again, tells whether the file takes them now.
        open();
        for (const auto& [key, value] : unsaved_) settings_->setValue(key, value);
        settings_->sync();
    }
    if (settings_->status() != QSettings::NoError) {
        return PlatformError{"The settings could not be written to " + path_.string() + "."};
    }
    unsaved_.clear();
    return Ok{};
}

bool QtUserDefaults::isStored(const std::string& key) const {
    return settings_->contains(qtKey(key));
}

std::vector<std::pair<std::string, std::string>> QtUserDefaults::section(
    const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> entries;
    settings_->beginGroup(qtKey(name));
    for (const QString& key : settings_->childKeys()) {
        entries.emplace_back(key.toStdString(), settings_->value(key).toString().toStdString());
    }
    settings_->endGroup();
    return entries;
}

}  // namespace plim::linux_desktop
