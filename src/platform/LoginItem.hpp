#pragma once

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

enum class LoginItemStatus {
    // Not registered to start at login, or registered and then hidden or disabled.
    notRegistered,
    // Starts at login.
    enabled,
    // Registered, but the user has yet to approve it.
    requiresApproval,
    // The registration cannot be read.
    notFound,
};

// The program's registration to start when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() = 0;

    // Registers or unregisters the program. A failure carries a readable description and
    // leaves the registration as it was.
    virtual Status<PlatformError> registerItem() = 0;
    virtual Status<PlatformError> unregisterItem() = 0;
};

}  // namespace plim
