#pragma once

// A D-Bus daemon of a test's own, with no service folders (nothing on it can be started on
// demand, not even a prompter), and optionally a GNOME Keyring on it. Every process started
// here is stopped by its PID. A program that reaches the session bus through libraries (GLib,
// libsecret) must point DBUS_SESSION_BUS_ADDRESS at it before its first D-Bus call, so such a
// program holds one scenario only; Qt connections can be made to it at any time
// (QtTestSupport.hpp). A bus may also be set up to admit every user of the machine, as a
// misconfigured or shared bus would, to check what a service tells other users.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/ScratchDirectory.hpp"
#include "support/Subprocess.hpp"

namespace plim::test {

enum class Admits { ownUser, anyUser };

class PrivateBus {
public:
    explicit PrivateBus(Admits admits = Admits::ownUser);
    virtual ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

    // Starts gnome-keyring's Secret Service on this bus with a fresh login keyring, unlocked
    // with `password`, in folders of its own. Returns false when it could not be started.
    bool startKeyring(const std::string& password);

    // Calls `arguments` (dbus-send's: destination, path, interface.member, typed arguments) on
    // this bus as another user of the machine; only root can.
    ProcessOutput callAsAnotherUser(const std::vector<std::string>& arguments) const;

private:
    ScratchDirectory scratch_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
    std::string address_;
};

}  // namespace plim::test
