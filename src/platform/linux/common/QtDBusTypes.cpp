/*
 * Registers Qt D-Bus's value types, and the list types built from them, with the meta-type system,
 * so they exist before any D-Bus thread needs them.
 */
#include "platform/linux/common/QtDBusTypes.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QMetaType>

namespace plim::linux_desktop {

void registerQtDBusTypes() {
    qRegisterMetaType<QDBusMessage>();
    qRegisterMetaType<QDBusError>();
    qRegisterMetaType<QDBusVariant>();
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusSignature>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    // Each list is a meta-type of its own and needs its own registration.
    qRegisterMetaType<QList<QDBusObjectPath>>();
    qRegisterMetaType<QList<QDBusSignature>>();
    qRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
}

}  // namespace plim::linux_desktop
