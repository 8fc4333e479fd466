// Reading the settings file: any INI text reads without a crash, and a stored value that is
// missing or of the wrong type reads as the registered default. Any text the program stores
// reads back unchanged, whatever the file held before; a file that could not be parsed is kept
// beside it as it was. Input: the INI file's bytes.
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"

namespace {

// A new name each time: QSettings caches a file it has read and could miss a rewrite made
// within the same second.
std::filesystem::path nextFile() {
    static unsigned long count = 0;
    return std::filesystem::temp_directory_path() /
           ("plim-fuzz-settings-" + std::to_string(::getpid()) + "-" + std::to_string(++count) +
            ".ini");
}

// The first line, when it is UTF-8 that a QString keeps as it is.
std::string storableText(std::string_view input) {
    std::string line(input.substr(0, input.find('\n')));
    const QString text = QString::fromStdString(line);
    return text.toStdString() == line ? line : std::string("fallback");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto file = nextFile();
    // Qt's own reading, from a copy: instances over one file share what was read, errors aside.
    const auto probe = nextFile();
    for (const auto& path : {file, probe})
        std::ofstream(path, std::ios::binary)
            .write(input.data(), static_cast<std::streamsize>(size));

    bool readable = false;
    const auto aside = plim::linux_desktop::QtUserDefaults::unreadablePath(file);
    {
        plim::linux_desktop::QtUserDefaults defaults(file);
        defaults.registerDefaults({{"baseURL", std::string("https://default.example/v1")},
                                   {"model", std::string("default-model")},
                                   {"autoInsert", true}});
        const QSettings raw(QString::fromStdString(probe.string()), QSettings::IniFormat);
        readable = raw.status() == QSettings::NoError;

        for (const char* key : {"baseURL", "model", "unknownKey"}) {
            const QVariant stored = raw.value(QString::fromLatin1(key));
            const auto value = defaults.stringForKey(key);
            if (stored.typeId() == QMetaType::QString) {
                FUZZ_CHECK(value == stored.toString().toStdString());
            } else if (std::string_view(key) == "unknownKey") {
                FUZZ_CHECK(!value.has_value());
            } else {
                FUZZ_CHECK(value == (std::string_view(key) == "model"
                                         ? "default-model"
                                         : "https://default.example/v1"));
            }
        }
        const QVariant flag = raw.value(QStringLiteral("autoInsert"));
        const QString flagText = flag.typeId() == QMetaType::QString ? flag.toString() : QString();
        const bool readsFalse = (flag.typeId() == QMetaType::Bool && !flag.toBool()) ||
                                flagText.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
        FUZZ_CHECK(defaults.boolForKey("autoInsert") == !readsFalse);

        // What the settings window stores comes back as it was, whatever else the file held.
        const std::string text = storableText(input);
        defaults.setString("model", text);
        defaults.setBool("autoInsert", false);
        FUZZ_CHECK(defaults.synchronize().ok());
    }
    {
        plim::linux_desktop::QtUserDefaults reread(file);
        FUZZ_CHECK(reread.stringForKey("model") == storableText(input));
        FUZZ_CHECK(!reread.boolForKey("autoInsert"));
    }
    if (!readable) {
        std::ifstream kept(aside, std::ios::binary);
        const std::string before{std::istreambuf_iterator<char>(kept),
                                 std::istreambuf_iterator<char>()};
        FUZZ_CHECK(before == input);
    }
    for (const auto& path : {file, probe, aside}) std::filesystem::remove(path);
    return 0;
}
