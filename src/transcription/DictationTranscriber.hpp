#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/EndpointConfiguration.hpp"
#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// What the dictation controller needs of the transcription client.
class DictationTranscriber {
public:
    virtual ~DictationTranscriber() = default;
    using Completion = std::function<void(Result<std::string, Error>)>;
    // Uploads the recording off the main thread. `done` runs on the main thread with the
    // trimmed, non-empty transcript or the failure, never inside this call. A stop request
    // ends the upload early with some outcome.
    virtual void transcribe(const std::filesystem::path& fileURL,
                            const EndpointConfiguration& configuration, const std::string& token,
                            std::stop_token stop, Completion done) = 0;
};

}  // namespace plim
