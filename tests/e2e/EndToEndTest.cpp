#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/SettingsStore.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/QtDesktop.hpp"

namespace plim::test {
namespace {

// Whether the sound server has a running (uncorked) recording stream of process `pid`.
bool listening(long pid) {
    const QString streams = run("pactl", {"list", "source-outputs"});
    const QString owner = QString("application.process.id = \"%1\"").arg(pid);
    for (const QString& stream : streams.split("Source Output #")) {
        if (stream.contains(owner) && stream.contains("Corked: no")) return true;
    }
    return false;
}

class EndToEnd : public InTheSessionTray {
protected:
    void SetUp() override {
        InTheSessionTray::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(scratch.isValid());
        QDir(scratch.path()).mkpath("tmp");
    }

    // Stores the endpoint and the token the way the settings window does.
    void configure(const std::string& baseURL, const std::string& token) {
        linux_desktop::QtUserDefaults defaults(linux_desktop::QtUserDefaults::defaultPath());
        linux_desktop::LibsecretStore secrets;
        linux_desktop::XdgAutostartLoginItem loginItem(
            linux_desktop::XdgAutostartLoginItem::defaultPath(), PLIM_BINARY);
        SettingsStore settings(defaults, secrets, loginItem);
        settings.setBaseURL(baseURL);
        settings.setModel("e2e-model");
        settings.setAutoInsert(true);
        ASSERT_TRUE(settings.save(token).ok());
    }

    QStringList recordings() const {
        QStringList found;
        QDirIterator it(scratch.path() + "/tmp", {"plim-*.m4a"}, QDir::Files);
        while (it.hasNext()) found << it.next();
        return found;
    }

    QTemporaryDir scratch;
};

// Whether a process has a file whose name contains `name` mapped.
bool maps(const Child& process, const char* name) {
    QFile file(QString("/proc/%1/maps").arg(process.pid()));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(name);
}

TEST_F(EndToEnd, SpokenWordsArriveInTheFocusedGtkField) {
    // The endpoint: a local OpenAI-compatible server that really recognises speech.
    std::random_device random;
    const std::string token = "e2e-" + std::to_string(random()) + "-" + std::to_string(random());
    {
        QFile file(scratch.path() + "/token");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(token));
    }
    const QString requestLog = scratch.path() + "/requests.log";
    Child server(
        "/usr/bin/python3",
        {PLIM_SOURCE_DIR "/tests/e2e/speech_server.py", "--token-file", scratch.path() + "/token",
         "--grammar", scratch.path() + "/phrases.jsgf", "--log", requestLog},
        QProcessEnvironment::systemEnvironment());
    const auto portLine = server.awaitLine("PORT ", 0, 30s);
    ASSERT_TRUE(portLine) << "the speech server did not start";
    configure("http://127.0.0.1:" + portLine->mid(5).toStdString() + "/v1", token);

    // The user's field: a GTK entry with keyboard focus.
    Child gtk("/usr/bin/python3", {PLIM_SOURCE_DIR "/tests/insertion/apps/gtk_fields.py"},
              environmentFor(display));
    ASSERT_TRUE(gtk.awaitLine("ready", 0, 15s));
    gtk.process().write("focus text\n");
    ASSERT_TRUE(gtk.awaitLine("focused text"));

    auto environment = environmentFor(display);
    environment.insert("TMPDIR", scratch.path() + "/tmp");
    Child plim(PLIM_BINARY, {}, environment);
    const std::optional<ScreenRect> icon = dockedIcon(plim);
    ASSERT_TRUE(icon) << "the icon never docked";

    // The recorder and its libraries wait for the first recording.
    EXPECT_FALSE(maps(plim, "plim-capture.so"));
    EXPECT_FALSE(maps(plim, "libavcodec"));
    EXPECT_FALSE(maps(plim, "libpulse"));

    // Click, speak, click.
    const std::size_t start = plim.lines().size();
    click(display, *icon, 1);
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Recording", start, 10s))
        << "last line: " << plim.lines().back().toStdString();
    EXPECT_TRUE(maps(plim, "plim-capture.so"));
    ASSERT_EQ(recordings().size(), 1) << "one recording in flight, in the user's TMPDIR";
    ASSERT_TRUE(waitUntil([&] { return listening(plim.pid()); }))
        << "the sound server shows no running recording stream of the program";
    const QString speech = scratch.path() + "/speech.wav";
    ASSERT_EQ(run(display, "espeak-ng", {"-v", "en-us", "-w", speech, "please call me back"}), 0);
    ASSERT_EQ(run(display, "paplay", {speech}), 0);
    runFor(700ms);  // the loopback's latency: nothing tells when its last sample is recorded
    const std::size_t stop = plim.lines().size();
    click(display, *icon, 1);
    ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Transcribing", stop, 5s));
    const auto outcome = plim.awaitLine("tooltip\tPlim: D", stop, 30s);
    ASSERT_TRUE(outcome) << "last line: " << plim.lines().back().toStdString();
    EXPECT_EQ(*outcome, "tooltip\tPlim: Done");

    // The words are in the field, the recording is gone, and the server saw one upload.
    const std::size_t asked = gtk.lines().size();
    gtk.process().write("text text\n");
    const auto field = gtk.awaitLine("text text", asked);
    ASSERT_TRUE(field);
    EXPECT_EQ(*field, "text text please call me back");
    EXPECT_TRUE(recordings().isEmpty());
    QFile log(requestLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> requests = log.readAll().trimmed().split('\n');
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].contains("\"path\": \"/v1/audio/transcriptions\""));
    EXPECT_TRUE(requests[0].contains("\"authorised\": true"));
    EXPECT_TRUE(requests[0].contains("\"model\": \"e2e-model\""));

    // Two seconds later it is at rest again.
    EXPECT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", stop, 5s));
    screenshot(display, "e2e-desktop.png", {0, 0, 1280, 800});
    gtk.process().write("quit\n");
}

}  // namespace
}  // namespace plim::test
