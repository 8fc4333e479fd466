#pragma once

#include <filesystem>
#include <string>

#include "core/EndpointConfiguration.hpp"
#include "core/Uuid.hpp"
#include "insertion/FocusTarget.hpp"

namespace plim {

// Everything needed to finish one dictation, fixed when recording starts so that later edits
// of the settings or the focus cannot touch it.
struct DictationSession {
    Uuid id;
    FocusTarget target;
    std::filesystem::path fileURL;
    EndpointConfiguration configuration;
    std::string token;
};

}  // namespace plim
