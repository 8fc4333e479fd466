#include "platform/linux/common/DBusCaller.hpp"

#include <unistd.h>
#include <QDBusConnectionInterface>

namespace plim::linux_desktop {

bool callerIsOwnUser(const QDBusConnection& bus, const QDBusMessage& call) {
    // Without a bus to ask, nobody is known to be the own user.
    if (bus.interface() == nullptr) return false;
    const auto uid = bus.interface()->serviceUid(call.service());
    return uid.isValid() && uid.value() == ::getuid();
}

QDBusMessage ownUserOnlyRefusal(const QDBusMessage& call) {
    return call.createErrorReply(QDBusError::AccessDenied,
                                 QStringLiteral("Plim takes commands only from its own user."));
}

}  // namespace plim::linux_desktop
