#pragma once

// The local speech-to-text endpoint of the end-to-end tests (speech_server.py: loopback,
// recognises a few English phrases) with a fresh token, and Plim's settings pointed at it the
// way the settings window stores them.

#include <QFile>
#include <QProcessEnvironment>
#include <filesystem>
#include <random>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/SettingsStore.hpp"
#include "support/GlibTurn.hpp"
#include "support/ProgramUnderTest.hpp"

namespace plim::test {

// Stores the endpoint, model, auto-insert choice and token the way the settings window does:
// into the settings file at `ini` and the session's Secret Service. By default the settings
// file and login item are the session's own, where a Plim started without a settings path of
// its own looks.
inline void saveSettings(
    const std::string& baseURL, const std::string& model, bool autoInsert, const std::string& token,
    const std::filesystem::path& ini = linux_desktop::QtUserDefaults::defaultPath(),
    const std::filesystem::path& loginItemEntry =
        linux_desktop::XdgAutostartLoginItem::defaultPath()) {
    linux_desktop::QtUserDefaults defaults(ini);
    linux_desktop::LibsecretStore secrets;
    linux_desktop::XdgAutostartLoginItem loginItem(loginItemEntry, PLIM_BINARY);
    SettingsStore settings(defaults, secrets, loginItem);
    settings.setBaseURL(baseURL);
    settings.setModel(model);
    settings.setAutoInsert(autoInsert);
    ASSERT_TRUE(savedAndWaited(settings, token, glibTurn()).ok());
}

class SpeechEndpoint {
public:
    // Keeps its token, grammar and request log in `scratch`.
    explicit SpeechEndpoint(const QString& scratch)
        : token_(freshToken()), requestLog_(scratch + "/requests.log") {
        QFile file(scratch + "/token");
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(token_));
        file.close();
        server_ =
            std::make_unique<Child>("/usr/bin/python3",
                                    QStringList{PLIM_SOURCE_DIR "/tests/e2e/speech_server.py",
                                                "--token-file", scratch + "/token", "--grammar",
                                                scratch + "/phrases.jsgf", "--log", requestLog_},
                                    QProcessEnvironment::systemEnvironment());
        if (const auto port = server_->awaitLine("PORT ", 0, std::chrono::seconds(30))) {
            baseURL_ = "http://127.0.0.1:" + port->mid(5).toStdString() + "/v1";
        }
    }

    bool ready() const { return !baseURL_.empty(); }
    const std::string& token() const { return token_; }
    const std::string& baseURL() const { return baseURL_; }

    // Writes the endpoint into the settings file at `ini` and the token into the session's
    // Secret Service.
    void configure(const std::filesystem::path& ini, const std::string& model) const {
        saveSettings(baseURL_, model, true, token_, ini, ini.parent_path() / "autostart.desktop");
    }

    // One JSON line per request the server received.
    QList<QByteArray> requests() const {
        QFile log(requestLog_);
        if (!log.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = log.readAll().trimmed();
        return all.isEmpty() ? QList<QByteArray>{} : all.split('\n');
    }

private:
    static std::string freshToken() {
        std::random_device random;
        return "e2e-" + std::to_string(random()) + "-" + std::to_string(random());
    }

    std::string token_;
    QString requestLog_;
    std::string baseURL_;
    std::unique_ptr<Child> server_;
};

// Whether the sound server has a running (uncorked) recording stream with `property` (a line
// of `pactl list source-outputs`, such as application.process.id = "42"): whatever plays from
// now on is recorded.
inline bool recordingStreamRuns(const QString& property) {
    QProcess pactl;
    pactl.start("pactl", {"list", "source-outputs"});
    if (!pactl.waitForFinished(10000)) return false;
    const QString streams = QString::fromUtf8(pactl.readAllStandardOutput());
    for (const QString& stream : streams.split("Source Output #")) {
        if (stream.contains(property) && stream.contains("Corked: no")) return true;
    }
    return false;
}

// Whether process `pid` records from the microphone now.
inline bool listening(long pid) {
    return recordingStreamRuns(QString("application.process.id = \"%1\"").arg(pid));
}

// Speaks `phrase` into the session's virtual microphone (or what hears the sink `sink`).
// paplay returns once the sound server has played everything; the utterance ends in a second of
// silence, so by then its words have reached every recording stream, whose fragments are far
// shorter.
inline void speak(const QString& display, const QString& scratch, const QString& phrase,
                  const QString& sink = {}) {
    const QString speech = scratch + "/speech.wav";
    const QString spoken = "<speak>" + phrase.toHtmlEscaped() + "<break time=\"1s\"/></speak>";
    ASSERT_EQ(run(display, "espeak-ng", {"-v", "en-us", "-m", "-w", speech, spoken}), 0);
    ASSERT_EQ(run(display, "paplay",
                  sink.isEmpty() ? QStringList{speech} : QStringList{"-d", sink, speech}),
              0);
}

}  // namespace plim::test
