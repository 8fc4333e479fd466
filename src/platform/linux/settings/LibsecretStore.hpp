#pragma once

#include <glib.h>

#include "platform/SecretStore.hpp"

namespace plim::linux_desktop {

// The secret store over the Secret Service (GNOME Keyring, KWallet) through libsecret. Items
// follow the schema "<application id>.GenericPassword" with the attributes `service` and
// `account`; the secret is the caller's bytes exactly, content type text/plain. New items go
// into the default collection. Every call uses libsecret's asynchronous API: its answers come
// through the calling thread's GLib main context, which the program's main loop runs, so a
// hung keyring daemon (up to the 25 s D-Bus timeout for each request) or an open unlock prompt
// never holds the main loop. The stop request is checked between requests and never cancels
// one in flight: a prompt is never dismissed from here, since GNOME Keyring 42 ends its own
// process when an open prompt is dismissed over D-Bus, taking every unlocked keyring with it.
class LibsecretStore final : public SecretStore {
public:
    void update(const SecretItemIdentity& identity, std::string_view secret, std::stop_token stop,
                Done done) override;
    void add(const SecretItemIdentity& identity, std::string_view secret, std::stop_token stop,
             Done done) override;
    void copyMatching(const SecretItemIdentity& identity, std::stop_token stop,
                      std::function<void(Match)> done) override;
    void remove(const SecretItemIdentity& identity, std::stop_token stop, Done done) override;
    void isLocked(const SecretItemIdentity& identity, std::stop_token stop,
                  std::function<void(bool)> done) override;
    // Asked over the program's own Qt session-bus connection, not through libsecret, so that
    // the start-up question brings up none of libsecret's GLib threads and connection; the
    // answer comes through the Qt event loop.
    void contains(const SecretItemIdentity& identity, std::stop_token stop,
                  std::function<void(std::optional<bool>)> done) override;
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
