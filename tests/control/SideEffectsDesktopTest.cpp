#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "support/ProgramUnderTest.hpp"
#include "support/QtTestSupport.hpp"

// What the real program leaves behind on the desktop once it has ended: Plim switches the
// desktop's accessibility flag on so browsers show their fields, and the accessibility bus
// launcher keeps that flag in the desktop's settings for every later session.

namespace plim::test {
namespace {

using namespace std::chrono_literals;

// One of the accessibility bus launcher's flags (org.a11y.Status), read or written the way
// any other program of the session does.
class LauncherFlag {
public:
    explicit LauncherFlag(const char* name) : name_(QString::fromLatin1(name)) {}

    std::optional<bool> read() const {
        QDBusMessage get = call("Get");
        get << QStringLiteral("org.a11y.Status") << name_;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        return reply.arguments().first().value<QDBusVariant>().variant().toBool();
    }

    bool write(bool value) const {
        QDBusMessage set = call("Set");
        set << QStringLiteral("org.a11y.Status") << name_
            << QVariant::fromValue(QDBusVariant(value));
        return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() ==
               QDBusMessage::ReplyMessage;
    }

private:
    static QDBusMessage call(const char* method) {
        return QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QString::fromLatin1(method));
    }

    QString name_;
};

enum class Ending { quit, sigterm, xServerGone };

class LeftBehind : public InTheSessionTrayWithScratch {
protected:
    void SetUp() override {
        InTheSessionTrayWithScratch::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto enabled = accessibility.read();
        const auto reader = screenReader.read();
        ASSERT_TRUE(enabled && reader) << "the accessibility bus launcher does not answer";
        sessionHad = {*enabled, *reader};
    }
    // The session's own state, for the tests that come after.
    void TearDown() override {
        if (!sessionHad) return;
        screenReader.write(sessionHad->second);
        accessibility.write(sessionHad->first);
    }

    QProcessEnvironment environment(const QString& onDisplay) const {
        auto env = environmentFor(onDisplay);
        env.insert("TMPDIR", scratch.path() + "/tmp");
        env.insert("XDG_CONFIG_HOME", scratch.path() + "/config");
        return env;
    }

    int plimCommand(const QString& command) const {
        QProcess process;
        process.setProcessEnvironment(environment(display));
        process.start(PLIM_BINARY, {command});
        if (!process.waitForFinished(15000)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    static QString storedSetting() {
        QProcess gsettings;
        gsettings.start("gsettings",
                        {"get", "org.gnome.desktop.interface", "toolkit-accessibility"});
        gsettings.waitForFinished(10000);
        return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    }

    const LauncherFlag accessibility{"IsEnabled"};
    const LauncherFlag screenReader{"ScreenReaderEnabled"};
    std::optional<std::pair<bool, bool>> sessionHad;
};

TEST_F(LeftBehind, AccessibilitySwitchedOnByPlimIsOffAgainHoweverPlimEnds) {
    struct Case {
        const char* name;
        bool onBefore;
        Ending ending;
        bool screenReaderMeanwhile;
        bool onAfter;
    };
    const Case cases[] = {
        {"quit", false, Ending::quit, false, false},
        {"SIGTERM", false, Ending::sigterm, false, false},
        {"X server gone", false, Ending::xServerGone, false, false},
        // Not Plim's to switch off: found on, or wanted by a screen reader started meanwhile.
        {"found on", true, Ending::quit, false, true},
        {"screen reader meanwhile", false, Ending::quit, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(screenReader.write(false));
        ASSERT_TRUE(accessibility.write(c.onBefore));
        ASSERT_EQ(accessibility.read(), c.onBefore);

        // The X server-gone case runs on a display of its own, without a tray.
        std::unique_ptr<Child> xvfb;
        QString screen = display;
        if (c.ending == Ending::xServerGone) {
            xvfb = std::make_unique<Child>(
                "Xvfb",
                QStringList{"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                QProcessEnvironment::systemEnvironment());
            const auto number = xvfb->awaitLine("", 0, 10s);
            ASSERT_TRUE(number) << "Xvfb gave no display number";
            screen = ":" + number->trimmed();
        }
        Child plim(PLIM_BINARY, {}, environment(screen));
        ASSERT_TRUE(plim.awaitLine("tooltip\tPlim: Ready", 0, 15s)) << "Plim never came up";
        EXPECT_EQ(accessibility.read(), true) << "Plim did not switch accessibility on";
        if (c.screenReaderMeanwhile) {
            ASSERT_TRUE(screenReader.write(true));
        }

        switch (c.ending) {
            case Ending::quit:
                EXPECT_EQ(plimCommand("quit"), 0);
                break;
            case Ending::sigterm:
                ::kill(static_cast<pid_t>(plim.pid()), SIGTERM);
                break;
            case Ending::xServerGone:
                xvfb->stop();
                break;
        }
        ASSERT_TRUE(plim.process().waitForFinished(10000)) << "Plim did not end";
        // Put back before the process is gone, so no wait for it here; the launcher keeps it
        // in the desktop's settings, where the next session finds it.
        EXPECT_EQ(accessibility.read(), c.onAfter);
        EXPECT_EQ(storedSetting(), c.onAfter ? "true" : "false");
    }
}

}  // namespace
}  // namespace plim::test
