#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// What is known of a recording when it is handed over.
struct RecordingFacts {
    std::chrono::milliseconds length{0};
    // Why it was not transcribed, in the user's words.
    std::string error;
    friend bool operator==(const RecordingFacts&, const RecordingFacts&) = default;
};

// A recording in the store: the audio, readable for another upload, and what was kept with it.
struct KeptRecording {
    std::filesystem::path fileURL;
    // When it was kept, in UTC as "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ"; later ones sort later.
    std::string keptAt;
    RecordingFacts facts;
    friend bool operator==(const KeptRecording&, const KeptRecording&) = default;
};

// A private place for recordings whose upload failed, so that no dictation is lost to a
// passing fault. Main thread only.
class RecordingStore {
public:
    virtual ~RecordingStore() = default;
    // Moves the finished recording at `file` in. On failure the file is still where it was and
    // nothing was added.
    virtual Result<KeptRecording, PlatformError> keep(const std::filesystem::path& file,
                                                      const RecordingFacts& facts) = 0;
    // Newest first.
    virtual std::vector<KeptRecording> list() = 0;
    // Deletes the recording and what was kept with it; one already gone is no failure.
    virtual void remove(const KeptRecording& recording) = 0;
};

}  // namespace plim
