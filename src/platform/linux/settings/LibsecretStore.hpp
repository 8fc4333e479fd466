#pragma once

#include <glib.h>

#include "platform/SecretStore.hpp"

namespace plim::linux_desktop {

// The secret store over the Secret Service (GNOME Keyring, KWallet) through libsecret. Items
// follow the schema "<application id>.GenericPassword" with the attributes `service` and
// `account`; the secret is the caller's bytes exactly, content type text/plain. New items go
// into the default collection. A locked collection is unlocked through the service's own
// prompt; calls wait at most for the D-Bus timeout, or for the user to answer that prompt.
class LibsecretStore final : public SecretStore {
public:
    SecretStatus update(const SecretItemIdentity& identity, std::string_view secret) override;
    SecretStatus add(const SecretItemIdentity& identity, std::string_view secret) override;
    Match copyMatching(const SecretItemIdentity& identity) override;
    SecretStatus remove(const SecretItemIdentity& identity) override;
    bool isLocked(const SecretItemIdentity& identity) override;
    // The answer comes through the calling thread's GLib main context, which the program's
    // main loop runs. The prompt is never dismissed from here: GNOME Keyring 42 ends its own
    // process when an open prompt is dismissed over D-Bus, taking every unlocked keyring with
    // it.
    void unlock(const SecretItemIdentity& identity,
                std::function<void(SecretStatus)> answer) override;
    // Names the keyring's state in words and what to do about it; the number is not shown.
    std::string describeFailure(SecretStatus status) const override;
};

// The stable status for a libsecret or D-Bus failure (numbers in platform/SecretStore.hpp):
//   no session bus, no Secret Service on it, bus autolaunch
//     or connection failed (ServiceUnknown, NameHasNoOwner, ...)  -> notAvailable          -25291
//   collection locked and not unlocked (IsLocked)                 -> interactionNotAllowed -25308
//   no such collection (NoSuchObject, UnknownMethod, ...)         -> noSuchCollection      -25294
//   item exists (AlreadyExists)                                   -> duplicateItem         -25299
//   access denied, authentication failed                          -> authFailed            -25293
//   protocol or file format error, invalid arguments              -> decodeFailed          -26275
//   timeout, no reply, broken connection                          -> ioFailed              -36
//   cancelled                                                     -> userCanceled          -128
//   anything else                                                 -> internalFailure       -2070
// A locked item left locked after the unlock attempt (a dismissed or impossible prompt, which
// libsecret does not report as an error) is interactionNotAllowed as well.
SecretStatus secretStatusFor(const GError* error);

}  // namespace plim::linux_desktop
