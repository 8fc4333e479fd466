#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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
    using TokenAnswer = std::function<void(Result<std::optional<std::string>, PlimError>)>;
    // The stored token; no value when none is stored. The secret store answers later: `answer`
    // runs once on the main thread, never inside the call. After a stop request the answer may
    // be a cancellation; the caller that stopped drops it.
    virtual void token(std::stop_token stop, TokenAnswer answer) = 0;
    // Whether the token is stored but locked away: reading it needs the user to unlock it.
    // Answered as token() is.
    virtual void tokenIsLocked(std::stop_token stop, std::function<void(bool)> answer) = 0;
    // Whether a token is stored at all, locked or not, without reading it: no value when the
    // secret store cannot tell. Answered as token() is.
    virtual void tokenExists(std::stop_token stop,
                             std::function<void(std::optional<bool>)> answer) = 0;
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
    // Puts `text` in the window's notice line, as the outcome of a save would be.
    virtual void showNotice(const std::string& text) { (void)text; }
};
using SettingsWindowFactory = std::function<std::shared_ptr<SettingsWindowHandle>()>;

}  // namespace plim
