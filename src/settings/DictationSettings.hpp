#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/EndpointConfiguration.hpp"
#include "core/PlimError.hpp"
#include "core/Result.hpp"

namespace plim {

// What the dictation controller needs of the settings.
class DictationSettings {
public:
    virtual ~DictationSettings() = default;
    virtual Result<EndpointConfiguration, PlimError> configuration() = 0;
    // The stored token; no value when none is stored.
    virtual Result<std::optional<std::string>, PlimError> token() = 0;
    // Whether the token is stored but locked away: reading it needs the user to unlock it.
    virtual bool tokenIsLocked() = 0;
    // Shows the secret store's unlock prompt and waits for the user without blocking. `answer`
    // runs once on the main thread: Ok when the token can be read now, else the keychain
    // error. The prompt stays until the user answers it.
    virtual void unlockToken(std::function<void(Status<PlimError>)> answer) = 0;
    virtual bool autoInsert() const = 0;
};

// An open settings window; the controller keeps only the last one opened.
class SettingsWindowHandle {
public:
    virtual ~SettingsWindowHandle() = default;
};
using SettingsWindowFactory = std::function<std::shared_ptr<SettingsWindowHandle>()>;

}  // namespace plim
