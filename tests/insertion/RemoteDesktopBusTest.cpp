// The paste keystroke through the desktop portal's RemoteDesktop keyboard, against a portal of
// the test's own on a private bus: the conversation (session, keyboard, the user's consent),
// the restore token kept beside the settings, the keys typed, and every way it can say no.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/insertion/RemoteDesktopKeyEvents.hpp"
#include "support/BusTest.hpp"
#include "support/ScratchDirectory.hpp"

namespace plim::linux_desktop {
namespace {

using namespace std::chrono_literals;
using namespace plim::test;
using State = RemoteDesktopKeyEvents::State;

// How the portal answers Start: the user's choice, and the devices it grants.
struct PortalScript {
    uint startResponse = 0;
    uint grantedDevices = 1;
    QString newToken = QStringLiteral("token-2");
};

class RemoteDesktopPortal : public plim::test::OnPrivateBus {
protected:
    void SetUp() override {
        portal = std::make_unique<FakeService>(
            connection("portal"), "org.freedesktop.portal.Desktop",
            "/org/freedesktop/portal/desktop",
            [this](const QDBusMessage& call, const QDBusConnection& peer) { answer(call, peer); });
    }

    void answer(const QDBusMessage& call, const QDBusConnection& peer) {
        const QString member = call.member();
        if (member == "NotifyKeyboardKeysym") {
            if (holdKeyReplies) {
                heldKeyReplies.emplace_back(peer, call.createReply());
            } else {
                peer.send(call.createReply());
            }
            return;
        }
        const auto options = qdbus_cast<QVariantMap>(call.arguments().back());
        const QString path = portalRequestPath(call, options);
        uint code = 0;
        QVariantMap results;
        if (member == "CreateSession") {
            results["session_handle"] = portalSessionPath(call, options);
        } else if (member == "Start") {
            code = script.startResponse;
            results["devices"] = script.grantedDevices;
            results["restore_token"] = script.newToken;
        }
        peer.send(call.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        peer.send(portalResponse(path, code, results));
        if (member == "Start" && code != 0) {
            // As GNOME's portal does: a refused session is closed right after the answer.
            const QString session = qvariant_cast<QDBusObjectPath>(call.arguments().at(0)).path();
            peer.send(
                QDBusMessage::createSignal(session, "org.freedesktop.portal.Session", "Closed")
                << QVariantMap{});
        }
    }

    // Types Ctrl+V as the paste does.
    static bool typePaste(RemoteDesktopKeyEvents& keys) {
        return keys.send({Key::v, Modifier::control});
    }

    // The keys the portal was told about: keysym, pressed.
    std::vector<std::pair<int, uint>> keysTyped(const QString& session) {
        std::vector<std::pair<int, uint>> keys;
        for (const auto& call : portal->callsOf("NotifyKeyboardKeysym")) {
            const auto arguments = call.arguments();
            EXPECT_EQ(qvariant_cast<QDBusObjectPath>(arguments.at(0)).path(), session);
            keys.emplace_back(arguments.at(2).toInt(), arguments.at(3).toUInt());
        }
        return keys;
    }

    QVariantMap optionsOf(const char* member) {
        const auto calls = portal->callsOf(member);
        return calls.empty() ? QVariantMap{}
                             : qdbus_cast<QVariantMap>(calls.back().arguments().back());
    }

    std::string tokenOnDisk() { return plim::test::fileContents(tokenFile); }

    plim::test::ScratchDirectory scratch;
    std::filesystem::path tokenFile = scratch / "plim" / "remote-desktop-token";
    PortalScript script;
    // Answers to keys the portal has not taken yet, while it holds them.
    bool holdKeyReplies = false;
    std::vector<std::pair<QDBusConnection, QDBusMessage>> heldKeyReplies;
    std::unique_ptr<FakeService> portal;
};

TEST_F(RemoteDesktopPortal, TheFirstPasteAsksOnceThenCtrlVGoesThroughThePortal) {
    RemoteDesktopKeyEvents keys(connection("app"), tokenFile);
    // Nothing happens before a paste needs it, not even with no token to resume.
    keys.resume();
    runFor(100ms);
    EXPECT_TRUE(portal->calls().empty());

    EXPECT_FALSE(keys.reachesFrontmostWindow()) << "the user is being asked";
    EXPECT_FALSE(typePaste(keys)) << "nothing is typed before the user agreed";
    ASSERT_TRUE(waitUntil([&] { return keys.state() == State::running; }, 5s));
    EXPECT_TRUE(keys.reachesFrontmostWindow());

    const QVariantMap devices = optionsOf("SelectDevices");
    EXPECT_EQ(devices.value("types").toUInt(), 1u) << "the keyboard, nothing else";
    EXPECT_EQ(devices.value("persist_mode").toUInt(), 2u) << "remembered until revoked";
    EXPECT_FALSE(devices.contains("restore_token"));
    const QString session =
        qvariant_cast<QDBusObjectPath>(portal->callsOf("SelectDevices").front().arguments().at(0))
            .path();

    ASSERT_TRUE(typePaste(keys));
    ASSERT_TRUE(waitUntil([&] { return portal->callsOf("NotifyKeyboardKeysym").size() == 4; }));
    const std::vector<std::pair<int, uint>> ctrlV = {
        {0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
    EXPECT_EQ(keysTyped(session), ctrlV);
    EXPECT_EQ(portal->callsOf("CreateSession").size(), 1u);

    // Every modifier goes down in one order and up in the reverse one; Insert by its keysym.
    ASSERT_TRUE(keys.send({Key::y, Modifier::control | Modifier::shift | Modifier::alt}));
    ASSERT_TRUE(keys.send({Key::insert, Modifier::shift}));
    ASSERT_TRUE(waitUntil([&] { return portal->callsOf("NotifyKeyboardKeysym").size() == 16; }));
    std::vector<std::pair<int, uint>> chords = ctrlV;
    chords.insert(chords.end(), {{0xffe3, 1},
                                 {0xffe1, 1},
                                 {0xffe9, 1},
                                 {0x79, 1},
                                 {0x79, 0},
                                 {0xffe9, 0},
                                 {0xffe1, 0},
                                 {0xffe3, 0},
                                 {0xffe1, 1},
                                 {0xff63, 1},
                                 {0xff63, 0},
                                 {0xffe1, 0}});
    EXPECT_EQ(keysTyped(session), chords);

    // The consent is kept for later runs, for the user's eyes only.
    EXPECT_EQ(tokenOnDisk(), "token-2");
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The keys wait for the gate (the compositor taking our clipboard), and a keyboard gone by then
// sends nothing.
TEST_F(RemoteDesktopPortal, AChordWaitsForTheGate) {
    std::vector<std::function<void()>> held;
    const auto gate = [&](std::function<void()> then) { held.push_back(std::move(then)); };
    auto keys = std::make_unique<RemoteDesktopKeyEvents>(connection("app"), tokenFile, gate);
    keys->reachesFrontmostWindow();
    ASSERT_TRUE(waitUntil([&] { return keys->state() == State::running; }, 5s));

    ASSERT_TRUE(typePaste(*keys));
    runFor(100ms);
    EXPECT_TRUE(portal->callsOf("NotifyKeyboardKeysym").empty());
    ASSERT_EQ(held.size(), 1u);
    held.front()();
    EXPECT_TRUE(waitUntil([&] { return portal->callsOf("NotifyKeyboardKeysym").size() == 4; }));

    ASSERT_TRUE(typePaste(*keys));
    keys.reset();
    held.back()();
    runFor(100ms);
    EXPECT_EQ(portal->callsOf("NotifyKeyboardKeysym").size(), 4u);
}

// The portal may hand calls on side by side: each key waits until it has taken the one before,
// so Ctrl is down before V and V is let go before Ctrl.
TEST_F(RemoteDesktopPortal, EachKeyWaitsUntilThePortalTookTheOneBefore) {
    RemoteDesktopKeyEvents keys(connection("app"), tokenFile);
    keys.reachesFrontmostWindow();
    ASSERT_TRUE(waitUntil([&] { return keys.state() == State::running; }, 5s));
    holdKeyReplies = true;
    ASSERT_TRUE(typePaste(keys));
    for (std::size_t taken = 1; taken <= 4; ++taken) {
        ASSERT_TRUE(waitUntil([&] { return heldKeyReplies.size() == 1; }));
        runFor(50ms);
        EXPECT_EQ(portal->callsOf("NotifyKeyboardKeysym").size(), taken);
        auto [peer, reply] = heldKeyReplies.front();
        peer.send(reply);
        heldKeyReplies.clear();
    }
    runFor(50ms);
    EXPECT_EQ(portal->callsOf("NotifyKeyboardKeysym").size(), 4u);
}

TEST_F(RemoteDesktopPortal, AKeptTokenBringsTheSessionBackWithoutAPaste) {
    std::filesystem::create_directories(tokenFile.parent_path());
    std::ofstream(tokenFile) << "token-1\n";
    script.newToken = "token-3";
    RemoteDesktopKeyEvents keys(connection("app"), tokenFile);
    keys.resume();
    ASSERT_TRUE(waitUntil([&] { return keys.state() == State::running; }, 5s));
    EXPECT_EQ(optionsOf("SelectDevices").value("restore_token").toString(), "token-1");
    EXPECT_EQ(tokenOnDisk(), "token-3") << "the portal's new token replaces the spent one";
    EXPECT_TRUE(keys.reachesFrontmostWindow());
}

TEST_F(RemoteDesktopPortal, ARefusalOrAMissingPortalSendsNothingAndAsksNoMore) {
    struct Row {
        const char* what;
        PortalScript script;
        bool portalThere;
        State expected;
    };
    for (const Row& row : {Row{"the user said no", {1, 1, "t"}, true, State::refused},
                           Row{"the prompt was closed", {2, 1, "t"}, true, State::refused},
                           Row{"no keyboard was granted", {0, 0, "t"}, true, State::refused},
                           Row{"no portal", {}, false, State::unavailable}}) {
        SCOPED_TRACE(row.what);
        script = row.script;
        if (!row.portalThere) portal.reset();
        const std::size_t asked = portal ? portal->callsOf("CreateSession").size() : 0;
        RemoteDesktopKeyEvents keys(connection("app"), tokenFile);
        EXPECT_FALSE(keys.reachesFrontmostWindow());
        ASSERT_TRUE(waitUntil([&] { return keys.state() == row.expected; }, 5s));
        EXPECT_FALSE(keys.reachesFrontmostWindow());
        EXPECT_FALSE(typePaste(keys)) << "no keystroke is claimed";
        runFor(100ms);
        if (portal) {
            EXPECT_EQ(portal->callsOf("CreateSession").size(), asked + 1) << "asked once a run";
            EXPECT_TRUE(portal->callsOf("NotifyKeyboardKeysym").empty());
        }
        EXPECT_FALSE(std::filesystem::exists(tokenFile));
    }
}

}  // namespace
}  // namespace plim::linux_desktop
