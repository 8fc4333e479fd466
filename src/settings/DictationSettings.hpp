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
    virtual bool autoInsert() const = 0;
};

// An open settings window; the controller keeps only the last one opened.
class SettingsWindowHandle {
public:
    virtual ~SettingsWindowHandle() = default;
};
using SettingsWindowFactory = std::function<std::shared_ptr<SettingsWindowHandle>()>;

}  // namespace plim
