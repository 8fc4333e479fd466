#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/RecorderError.hpp"
#include "core/Result.hpp"
#include "platform/CaptureDevice.hpp"

namespace plim {

// What the dictation controller needs of a recorder.
class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;
    // Opens the microphone for the recording that start(fileURL) will begin, so that it holds
    // what is heard from now on: the checks before a recording take a moment, and the user
    // speaks from the moment they asked. When it cannot be opened, start() says why; when it
    // is lost before the start, start() opens it afresh. stop() before the start drops it,
    // file and all.
    virtual void prepare(const std::filesystem::path& fileURL) = 0;
    // Starts recording into a new file at `fileURL`.
    virtual Status<RecorderError> start(const std::filesystem::path& fileURL) = 0;
    // Ends the recording so the file is complete; does nothing when idle. An `unfinished` error
    // when the file could not be finished: there is no recording then.
    virtual Status<RecorderError> stop() = 0;
    // What the recording ended by the last stop held, read without waiting: the detector made
    // up its mind while the recording was being made. No value when the recorder cannot tell.
    virtual std::optional<SpeechHeard> heardSpeech() const { return std::nullopt; }
    // The input level from 0 to 1.
    virtual double meterLevel() = 0;
    // Who hears, on the main thread, that the recording in progress ended by itself; the
    // recorder is idle again by then. `interrupted`: the file holds what was heard until then;
    // any other case: there is no file.
    virtual void setInterruptionHandler(std::function<void(RecorderError)> handler) = 0;
};

}  // namespace plim
