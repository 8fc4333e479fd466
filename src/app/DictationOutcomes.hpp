#pragma once

#include <filesystem>
#include <string>

#include "core/Error.hpp"
#include "platform/MainLoop.hpp"

namespace plim {

// What the dictation controller tells about recordings whose dictation ends: the ones that
// could not be transcribed, and the transcripts that arrived. Recovery listens.
class DictationOutcomes {
public:
    virtual ~DictationOutcomes() = default;

    // The upload of the recording at `file` failed with `error`. Answers whether the recording
    // is kept for a retry; kept, the file is no longer the controller's. A kept recording that
    // was uploaded again may go here.
    virtual bool keepFailed(const std::filesystem::path& file, const Error& error,
                            Clock::duration recorded) = 0;
    // The session ended from outside while the recording at `file` was being made or uploaded;
    // the recorder has finished the file.
    virtual void keepUnfinished(const std::filesystem::path& file, Clock::duration recorded) = 0;
    // The transcript of the recording at `file` arrived; it is used right after this.
    virtual void transcribed(const std::filesystem::path& file, const std::string& transcript) = 0;
};

}  // namespace plim
