#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

namespace plim::linux_desktop {

// Whether `call` comes from a process of this program's own user. A session bus admits only
// its user, but a bus set up to admit others must not let them drive this user's dictation
// (start a recording of their microphone) or watch it.
bool callerIsOwnUser(const QDBusConnection& bus, const QDBusMessage& call);

// The answer to a call from another user.
QDBusMessage ownUserOnlyRefusal(const QDBusMessage& call);

}  // namespace plim::linux_desktop
