#pragma once

// Tests against D-Bus peers of the test's own on a private bus (or on one that admits every
// user, for what a service lets the others do), and the desktop portal's way of answering a
// request: a Request object whose path the caller can work out, and its Response signal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include "support/QtTestSupport.hpp"
#include "support/Skip.hpp"

namespace plim::test {

class OnPrivateBus : public ::testing::Test {
protected:
    explicit OnPrivateBus(Admits admits = Admits::ownUser) : bus(admits) {}
    static void SetUpTestSuite() { ensureApplication(true); }

    // Each test has its own connections: names are unique in the process.
    QDBusConnection connection(const char* role) {
        static int count = 0;
        return bus.connect(QStringLiteral("%1-%2").arg(role).arg(++count));
    }

    QtPrivateBus bus;
};

// The portal's objects for the caller of `call` are named after its unique bus name, ":1.42"
// becoming "1_42", and the token the caller chose in its options.
inline QString portalObjectPath(const QDBusMessage& call, const char* kind, const QString& token) {
    QString sender = call.service().mid(1);
    sender.replace('.', '_');
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3")
        .arg(QLatin1String(kind), sender, token);
}

// The Request object that answers `call`, whose options carry its "handle_token".
inline QString portalRequestPath(const QDBusMessage& call, const QVariantMap& options) {
    return portalObjectPath(call, "request", options.value("handle_token").toString());
}

// The Session object a CreateSession `call` makes, with its "session_handle_token".
inline QString portalSessionPath(const QDBusMessage& call, const QVariantMap& options) {
    return portalObjectPath(call, "session", options.value("session_handle_token").toString());
}

// The Request's answer: 0 for success, 1 when the user said no, 2 for anything else.
inline QDBusMessage portalResponse(const QString& requestPath, uint code,
                                   const QVariantMap& results = {}) {
    auto response =
        QDBusMessage::createSignal(requestPath, "org.freedesktop.portal.Request", "Response");
    response << code << results;
    return response;
}

// A private bus that admits every user of the machine.
class OnSharedBus : public OnPrivateBus {
protected:
    OnSharedBus() : OnPrivateBus(Admits::anyUser) {}

    void SetUp() override {
        // Not a service the session lacks but who runs the tests: a normal user's run (the
        // README's command) cannot call as anyone else, under CI or not.
        if (::geteuid() != 0) GTEST_SKIP() << "only root can call as another user";
    }

    // Calls as another user (PrivateBus::callAsAnotherUser) while this thread's services answer.
    ProcessOutput asAnotherUser(const std::vector<std::string>& arguments) {
        auto answer =
            std::async(std::launch::async, [&] { return bus.callAsAnotherUser(arguments); });
        waitUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30));
        return answer.get();
    }

    // Whether another user's call was refused by the service, not by a bus that never let
    // them in.
    static ::testing::AssertionResult refused(const ProcessOutput& answer) {
        if (answer.exitCode == 0)
            return ::testing::AssertionFailure() << "answered: " << answer.out;
        if (answer.err.find("AccessDenied") == std::string::npos ||
            answer.err.find("own user") == std::string::npos) {
            return ::testing::AssertionFailure() << "failed otherwise: " << answer.err;
        }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace plim::test
