// A new user's way to the first dictation, on the real desktop of scripts/desktop-session: the
// real program's first start and its notification (against a notification server of the
// test's own on the session bus), and the settings window's endpoint check against the local
// speech endpoint, over the real settings file and Secret Service.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/settings/EndpointCheckPage.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtSettingsWindow.hpp"
#include "settings/SettingsStore.hpp"
#include "support/Await.hpp"
#include "support/GlibTurn.hpp"
#include "support/ProgramUnderTest.hpp"
#include "support/QtDesktop.hpp"
#include "support/SpeechEndpoint.hpp"
#include "transcription/EndpointCheck.hpp"

namespace plim::test {
namespace {

using namespace std::chrono_literals;
using linux_desktop::EndpointCheckPage;
using linux_desktop::QtSettingsWindow;

// The id the fake notification server returns for every Notify call. The second click's Notify
// must send it back as the id to replace, and the ActionInvoked signal below names it.
constexpr quint32 notificationId = 7;

// Drops the session's stored token, so that the keyring is a new user's.
void forgetToken() {
    linux_desktop::LibsecretStore secrets;
    WaitedSecrets keychain{secrets, glibTurn()};
    // Asserted, so a keyring that cannot be reached stops the test here instead of leaving an
    // earlier test's token in place.
    ASSERT_TRUE(keychain.removeToken(SettingsStore::tokenAccount).ok());
}

// Reads the session keyring's token through the real Secret Service. A failed read is reported as
// a test failure and returned as nullopt.
std::optional<std::string> storedToken() {
    linux_desktop::LibsecretStore secrets;
    WaitedSecrets keychain{secrets, glibTurn()};
    auto token = keychain.read(SettingsStore::tokenAccount);
    EXPECT_TRUE(token.ok());
    return token.ok() ? token.value() : std::nullopt;
}

// A loopback port that was bound a moment ago and is closed now.
int closedPort() {
    // The address is zero-initialised, so it binds to port 0 and the kernel picks a free loopback
    // port. getsockname reads that port back before the socket is closed, which leaves nothing
    // listening on it and makes connections to it fail.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    // sin_port is in network byte order.
    return ntohs(address.sin_port);
}

// Runs the real program binary in the session's tray, with a scratch directory, and with no token
// in the keyring before or after each test.
class FirstStart : public InTheSessionTrayWithScratch {
protected:
    void SetUp() override {
        InTheSessionTrayWithScratch::SetUp();
        // If the base setup skipped or failed, there is no session to clear a token in.
        if (IsSkipped() || HasFatalFailure()) return;
        forgetToken();
    }
    // Removes the token that `WithATokenStoredAStartOpensNothing` saves, so it does not reach the
    // next test.
    void TearDown() override { forgetToken(); }

    // Points the program's temporary files and settings into the scratch directory. The settings
    // file therefore lands at scratch/config/plim/plim.ini, the path the stored-token test writes.
    QProcessEnvironment environment() const {
        auto env = environmentFor(display);
        env.insert("TMPDIR", scratch.path() + "/tmp");
        env.insert("XDG_CONFIG_HOME", scratch.path() + "/config");
        return env;
    }
    // Keeps only the windows titled "Plim Settings" among those the probe reports as shown for the
    // program's pid. The tray's pid is passed along to the probe.
    std::vector<ShownWindow> settingsWindows(const Child& plim) {
        std::vector<ShownWindow> found;
        for (const auto& w : probe->shownWindowsOf(plim.pid(), trayPid)) {
            if (w.name == "Plim Settings") found.push_back(w);
        }
        return found;
    }
};

TEST_F(FirstStart, WithoutATokenTheWindowOpensAndAFailedClickNotifiesWithAnActionThatOpensIt) {
    // Claims the notification service name on the session bus. It answers only Notify, replying
    // with `notificationId`; every call it receives is recorded for `callsOf`.
    FakeService notifications(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                              "/org/freedesktop/Notifications",
                              [](const QDBusMessage& call, const QDBusConnection& peer) {
                                  if (call.member() == "Notify")
                                      peer.send(call.createReply(QVariant(notificationId)));
                              });
    Child plim(PLIM_BINARY, {}, environment());
    const auto icon = dockedIcon(plim);
    ASSERT_TRUE(icon);
    std::vector<ShownWindow> shown;
    // The lambda stores the windows it finds in `shown`, so the first window's rectangle is
    // available once the wait ends.
    ASSERT_TRUE(waitUntil([&] { return !(shown = settingsWindows(plim)).empty(); }, 15s))
        << "no settings window at the first start";
    runFor(300ms);  // drawn
    // The screenshot covers the window with a 40-pixel margin, joined with the tray icon's
    // rectangle so both appear in one image.
    screenshot(display, "first-start.png", unite(around(shown.front().rect, 40), *icon));
    EXPECT_EQ(settingsWindows(plim).size(), 1u);

    // The user closes it and clicks the icon: the tooltip says it, and so does a notification.
    ASSERT_EQ(run(display, "xdotool",
                  {"search", "--pid", QString::number(plim.pid()), "--name", "Plim Settings",
                   "windowclose"}),
              0);
    ASSERT_TRUE(waitUntil([&] { return settingsWindows(plim).empty(); }));
    click(display, *icon, 1);
    // The click fails for lack of a token, and that failure sends exactly one Notify.
    ASSERT_TRUE(waitUntil([&] { return notifications.callsOf("Notify").size() == 1; }));
    auto arguments = notifications.callsOf("Notify").front().arguments();
    // Under the desktop notification spec, Notify's arguments are the app name, the id to replace,
    // the icon, the summary, the body, the actions and so on. A replace id of 0 asks for a new
    // notification.
    EXPECT_EQ(arguments.at(1).toUInt(), 0u);
    EXPECT_EQ(arguments.at(4).toString(), "Add a transcription token in Settings.");
    // Actions come as key and label pairs: index 0 is the key that ActionInvoked sends back, and
    // index 1 is the label the user sees.
    const QStringList actions = arguments.at(5).toStringList();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions.at(1), "Open Settings");
    const auto tips = toolTips(plim);
    EXPECT_NE(std::find(tips.begin(), tips.end(), "Plim: Add a transcription token in Settings."),
              tips.end());
    // With a notification server present, the failed click opens no window on its own.
    EXPECT_TRUE(settingsWindows(plim).empty()) << "the notification server runs: no window";

    // A second failed click replaces that notification rather than adding one.
    ASSERT_TRUE(waitUntil([&] { return toolTips(plim).back() == "Plim: Ready"; }, 5s));
    // The click waits for the tooltip to return to "Ready", so this second failure is not taken as
    // part of the first.
    click(display, *icon, 1);
    ASSERT_TRUE(waitUntil([&] { return notifications.callsOf("Notify").size() == 2; }));
    // The second Notify passes the id the server gave the first, which asks the server to replace
    // that notification.
    EXPECT_EQ(notifications.callsOf("Notify").back().arguments().at(1).toUInt(), notificationId);

    // The user presses "Open Settings" on the notification.
    auto invoked = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked");
    // ActionInvoked carries the notification id and the action key, the same pair a notification
    // server would send.
    invoked << notificationId << actions.at(0);
    ASSERT_TRUE(QDBusConnection::sessionBus().send(invoked));
    ASSERT_TRUE(waitUntil([&] { return settingsWindows(plim).size() == 1; }))
        << "the action did not open the settings";
}

TEST_F(FirstStart, WithATokenStoredAStartOpensNothing) {
    // Writes the settings file and autostart entry into the scratch config paths the program
    // reads, and stores the token "stored" in the keyring.
    saveSettings("https://api.example.test/v1", "gpt-transcribe", true, "stored",
                 (scratch.path() + "/config/plim/plim.ini").toStdString(),
                 (scratch.path() + "/config/autostart/io.plim.Plim.desktop").toStdString());
    Child plim(PLIM_BINARY, {}, environment());
    ASSERT_TRUE(dockedIcon(plim));
    // The program reads the token from the keyring at startup. After two seconds, any window
    // caused by a missing token would be shown by now.
    runFor(2s);  // the keyring answered long since
    EXPECT_TRUE(settingsWindows(plim).empty());
}

// ---- the endpoint check, in the settings window

class EndpointCheckOnDesktop : public ::testing::Test {
protected:
    // Creates the Qt application once for the suite, and only when a display exists; without one,
    // SetUp skips each test.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) ensureApplication(false);
    }
    void SetUp() override {
        PLIM_SKIP_UNLESS(std::getenv("DISPLAY") != nullptr, "needs scripts/desktop-session");
        ASSERT_TRUE(directory.isValid());
        forgetToken();
        // A local speech endpoint working in the temporary directory. It records each request it
        // receives, for the checks at the end of the test.
        endpoint = std::make_unique<SpeechEndpoint>(directory.path());
        ASSERT_TRUE(endpoint->ready());
        window = std::make_unique<QtSettingsWindow>(store, loop);
        window->present();
        // Switches to the second tab of the "sections" tab widget, where the check button and its
        // notice label are looked up.
        auto* tabs = window->window()->findChild<QTabWidget*>("sections");
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(1);
        button = window->window()->findChild<QPushButton*>("checkEndpoint");
        notice = window->window()->findChild<QLabel*>("checkNotice");
        ASSERT_TRUE(button && notice);
        // Placed by the window manager and in front, where a click reaches it.
        const auto id = static_cast<unsigned long>(window->window()->winId());
        // An X click goes to whatever window is under the pointer, so the test waits until this
        // window is mapped, viewable and active.
        ASSERT_TRUE(waitUntil([&] {
            return button->isVisible() && geometryOf(id).viewable && activeWindow() == id;
        }));
    }
    void TearDown() override { forgetToken(); }

    // Types the values into the form, presses the button and waits for the answer.
    QString check(const std::string& baseURL, const std::string& token, const char* shot) {
        // The values are typed into the form but never saved; the test later checks that neither
        // the settings file nor the token exists.
        window->form()->setBaseURL(baseURL);
        window->form()->setModel("whisper-1");
        window->form()->setToken(token);
        int pressed = 0;
        // Counts clicks, to tell a click that never arrived apart from a check that never answers.
        const auto connection = QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
        // Converted to screen coordinates, because xdotool moves the pointer on the root window.
        const QPoint centre = button->mapToGlobal(button->rect().center());
        run("xdotool",
            {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        // The press disables the button until the answer: enabled again means answered.
        EXPECT_TRUE(waitUntil([&] { return pressed == 1; }, 5s)) << "the press never arrived";
        // The check may take up to 30 s, for example while the unreachable endpoint's connection
        // fails.
        EXPECT_TRUE(waitUntil([&] { return button->isEnabled(); }, 30s)) << "never answered";
        // The lambda captures the local `pressed` by reference. Disconnecting it here keeps a
        // later click from writing to that variable after this call returns.
        QObject::disconnect(connection);
        EXPECT_NE(notice->text(), EndpointCheckPage::checkingNotice);
        runFor(200ms);
        // The crop adds 10 pixels on each side of the frame. A 400x300 frame at (100,50) gives
        // "420x320+90+40".
        const QRect frame = window->window()->frameGeometry();
        const QString file = artifactsDirectory() + "/" + shot;
        run("import", {"-window", "root", "-crop",
                       QString("%1x%2+%3+%4")
                           .arg(frame.width() + 20)
                           .arg(frame.height() + 20)
                           .arg(frame.x() - 10)
                           .arg(frame.y() - 10),
                       "+repage", file});
        return notice->text();
    }

    // The members are built in declaration order: the directory first, since `ini` and the
    // autostart path are taken from its path, then the store over defaults, secrets and loginItem.
    // The window, made in SetUp, is held in a unique pointer.
    QTemporaryDir directory;
    std::filesystem::path ini = std::filesystem::path(directory.path().toStdString()) / "plim.ini";
    linux_desktop::QtUserDefaults defaults{ini};
    linux_desktop::LibsecretStore secrets;
    linux_desktop::XdgAutostartLoginItem loginItem{
        std::filesystem::path(directory.path().toStdString()) / "autostart.desktop",
        "/usr/local/bin/plim"};
    // The store uses a real INI file in the temporary directory, the real Secret Service and an
    // autostart entry in the same directory.
    SettingsStore store{defaults, secrets, loginItem};
    linux_desktop::QtMainLoop loop;
    std::unique_ptr<SpeechEndpoint> endpoint;
    std::unique_ptr<QtSettingsWindow> window;
    QPushButton* button = nullptr;
    QLabel* notice = nullptr;
};

TEST_F(EndpointCheckOnDesktop, SaysWhatTheEndpointAnsweredAndStoresNothing) {
    // Found before any checks run, so no later socket can take the port.
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";

    const std::string base = endpoint->baseURL();
    EXPECT_EQ(check(base, endpoint->token(), "check-accepted.png"), EndpointCheck::acceptedNotice);
    EXPECT_EQ(check(base, "wrong-token", "check-refused.png"),
              "The endpoint refused the token (HTTP 401).");
    // Only the start of the message is fixed; the rest is not checked.
    EXPECT_TRUE(check(closed, endpoint->token(), "check-unreachable.png")
                    .startsWith("The endpoint is not reachable: "));
    // A plain HTTP URL that is not on loopback is refused before any request is sent.
    EXPECT_EQ(check("http://speech.example.test/v1", "t", "check-not-https.png"),
              "Not checked: Use HTTPS, except for a loopback endpoint.");

    const auto requests = endpoint->requests();
    // Only the accepted and refused checks reached the endpoint: the closed port has no listener,
    // and the non-HTTPS check is never sent.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].contains("\"authorised\": true"));
    EXPECT_TRUE(requests[0].contains("\"model\": \"whisper-1\""));
    EXPECT_TRUE(requests[1].contains("\"authorised\": false"));
    // Nothing saved: no settings file, no token, and no clip left behind.
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_EQ(storedToken(), std::nullopt);
    // `rfind(prefix, 0)` finds the prefix only at the start of the name, so npos means the file
    // name does not begin with "plim-check-".
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("plim-check-", 0), std::string::npos)
            << entry.path();
    }
}

}  // namespace
}  // namespace plim::test
