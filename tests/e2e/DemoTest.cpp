/*
 * Runs the demo script on the test display as a newcomer would. It waits for the tray to report
 * ready, presses the shortcut, speaks a phrase, presses again, and expects the words in a focused
 * GTK field. Before starting, it reads the user's settings file and stored token. After the demo
 * stops and its own folder is gone, both must be unchanged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "support/GlibTurn.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/SpeechEndpoint.hpp"

// scripts/demo as a newcomer runs it on their desktop: press the shortcut, speak, press again.

namespace plim::test {
namespace {

using namespace std::chrono_literals;

TEST_F(InTheSessionTray, TheDemoDictatesWithoutAnAccountAndLeavesTheUsersSettingsAlone) {
    // What the user already has: their settings file and their token.
    const auto userSettings = linux_desktop::QtUserDefaults::defaultPath();
    QFile before(QString::fromStdString(userSettings.string()));
    // A settings file that cannot be opened reads as empty, so the before-and-after comparison
    // also holds for a user with no settings.
    const QByteArray settingsBefore = before.open(QIODevice::ReadOnly) ? before.readAll() : "";
    before.close();
    linux_desktop::LibsecretStore userStore;
    WaitedSecrets userSecrets(userStore, glibTurn());
    const SecretItemIdentity tokenItem{"io.plim.Plim", "transcription-token"};
    const auto tokenBefore = userSecrets.copyMatching(tokenItem).secret;

    auto gtk = focusedGtkField(display);
    ASSERT_FALSE(HasFailure());

    auto environment = environmentFor(display);
    environment.insert("PLIM_BINARY", PLIM_BINARY);
    Child demo(PLIM_SOURCE_DIR "/scripts/demo", {}, environment);
    ASSERT_TRUE(demo.awaitLine("Plim's demo is ready", 0, 60s))
        << (demo.lines().empty() ? "no output" : demo.lines().back().toStdString());
    ASSERT_TRUE(demo.awaitLine("tooltip\tPlim: Ready", 0, 15s));

    // Lines are counted before each key press so that awaitLine only looks at output after it, not
    // at an earlier tooltip.
    const std::size_t start = demo.lines().size();
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+d"}), 0);
    ASSERT_TRUE(demo.awaitLine("tooltip\tPlim: Recording", start, 10s));
    ASSERT_TRUE(waitUntil([] {
        return recordingStreamRuns("application.process.binary = \"plim\"");
    })) << "the sound server shows no running recording stream of the demo's Plim";
    QTemporaryDir scratch;
    speak(display, scratch.path(), "the weather is nice today");
    const std::size_t stop = demo.lines().size();
    ASSERT_EQ(run(display, "xdotool", {"key", "super+alt+d"}), 0);
    // The short prefix returns the first later tooltip that begins "Plim: D", and the next check
    // compares its full text.
    const auto outcome = demo.awaitLine("tooltip\tPlim: D", stop, 30s);
    ASSERT_TRUE(outcome) << "last line: " << demo.lines().back().toStdString();
    EXPECT_EQ(*outcome, "tooltip\tPlim: Done");
    const std::size_t asked = gtk->lines().size();
    // The field's answer starts with the request's own words, so the spoken phrase is expected
    // after "text text".
    gtk->process().write("text text\n");
    const auto field = gtk->awaitLine("text text", asked);
    ASSERT_TRUE(field);
    EXPECT_EQ(*field, "text text the weather is nice today");

    // Stopping the demo removes its folder; the user's settings and token are as they were.
    const auto folder = demo.awaitLine("Its files: ");
    ASSERT_TRUE(folder);
    // mid(11) drops the eleven characters of "Its files: ", and section keeps everything before
    // the first space. For "Its files: /tmp/abc more" this gives "/tmp/abc".
    const QString demoFolder = folder->mid(11).section(' ', 0, 0);
    EXPECT_TRUE(QDir(demoFolder).exists());
    demo.stop();
    EXPECT_FALSE(QDir(demoFolder).exists());
    QFile after(QString::fromStdString(userSettings.string()));
    EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : "", settingsBefore);
    EXPECT_EQ(userSecrets.copyMatching(tokenItem).secret, tokenBefore);
    gtk->process().write("quit\n");
}

}  // namespace
}  // namespace plim::test
