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

QVariant QtUserDefaults::stored(const std::string& key) const {
    const QString name = qtKey(key);
    // Values held back from a file that could not be set aside read as written.
    const auto unsaved = unsaved_.find(name);
    return unsaved != unsaved_.end() ? unsaved->second : settings_->value(name);
}

std::optional<std::string> QtUserDefaults::stringForKey(const std::string& key) {
    const QVariant value = stored(key);
    if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
    return registered_.string(key);
}

bool QtUserDefaults::boolForKey(const std::string& key) {
    const QVariant value = stored(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString();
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

bool QtUserDefaults::fileMayBeWritten() {
    if (!unparsable_) return true;
    const QString file = QString::fromStdString(path_.string());
    const QString aside = QString::fromStdString(unreadablePath(path_).string());
    QFile::remove(aside);
    // Without a copy the file stays as the user left it: a save must not cost a hand edit.
    if (!QFile::copy(file, aside)) return false;
    unparsable_ = false;
    for (const auto& [key, value] : unsaved_) settings_->setValue(key, value);
    return true;
}

void QtUserDefaults::write(const std::string& key, const QVariant& value) {
    unsaved_.insert_or_assign(qtKey(key), value);
    if (!fileMayBeWritten()) return;
    settings_->setValue(qtKey(key), value);
    settings_->sync();
}

Status<PlatformError> QtUserDefaults::synchronize() {
    if (unsaved_.empty()) return Ok{};
    if (!fileMayBeWritten()) {
        return PlatformError{"The settings could not be written to " + path_.string() +
                             ": it could not be read in full, and no copy of it could be kept "
                             "at " +
                             unreadablePath(path_).string() + "."};
    }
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
