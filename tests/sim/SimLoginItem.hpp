#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/LoginItem.hpp"

namespace plim::sim {

// A login-item registration whose outcome a test sets.
class SimLoginItem final : public LoginItem {
public:
    LoginItemStatus status() override {
        calls.emplace_back("status");
        return currentStatus;
    }
    Status<PlatformError> registerItem() override {
        calls.emplace_back("register");
        if (failure) return *failure;
        currentStatus = statusAfterRegister;
        return Ok{};
    }
    Status<PlatformError> unregisterItem() override {
        calls.emplace_back("unregister");
        if (failure) return *failure;
        currentStatus = LoginItemStatus::notRegistered;
        return Ok{};
    }

    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    // What a successful registration leads to; requiresApproval models a pending approval.
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    // When set, register and unregister fail with it and change nothing.
    std::optional<PlatformError> failure;
    std::vector<std::string> calls;
};

}  // namespace plim::sim
