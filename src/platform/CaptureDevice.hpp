#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// How a recording is encoded. Every recording uses the same one (AudioRecorder::settings()).
struct RecordingFormat {
    // A four-character code; 'aac ' is MPEG-4 AAC.
    std::uint32_t formatID = 0;
    int sampleRate = 0;
    int numberOfChannels = 0;
    // Bits per second.
    int encoderBitRate = 0;
    // The platform's encoder quality scale, 0 (min) to 127 (max).
    int encoderAudioQuality = 0;

    friend bool operator==(const RecordingFormat&, const RecordingFormat&) = default;
};

// What a recording held, as its detector heard it while it was being made: the decision on
// whether anything was said is taken at the stop without reading the file again.
struct SpeechHeard {
    // Less speech than this, in frames judged speech, is a click, a cough or a burst of noise.
    // The shortest word measured ("yes") holds more than twice as much; the noises a room makes
    // without anyone speaking, less.
    static constexpr std::chrono::milliseconds minimumSpeech{200};

    // Frames judged speech, in total.
    std::chrono::milliseconds speech{0};
    // Everything the microphone gave, and what of it went into the file once the silence before
    // the first speech and after the last (beyond their margins) was left out.
    std::chrono::milliseconds recorded{0};
    std::chrono::milliseconds kept{0};

    bool anySpeech() const { return speech >= minimumSpeech; }
    friend bool operator==(const SpeechHeard&, const SpeechHeard&) = default;
};

// The platform's file recorder for one recording: it captures the default audio input into
// the file it was made for. Owned and driven by the main thread; any capture work of its own
// happens elsewhere, so no call waits on audio I/O longer than it takes to set up or finish.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    // Who hears, once and on any thread, that the recording ended by itself (the sound server
    // went away, the input was removed), with the platform's description of why. Set before
    // record(); never called once stop() has begun or the device is gone.
    virtual void setInterruptionHandler(std::function<void(const std::string& reason)> handler) = 0;
    // Power readings are -160 dB until metering is on.
    virtual void setMeteringEnabled(bool enabled) = 0;
    // Creates the file and readies the encoder; false when it cannot.
    virtual bool prepareToRecord() = 0;
    // Starts capturing (preparing first if that has not happened); false when it cannot.
    virtual bool record() = 0;
    // Why prepareToRecord() or record() last returned false, in the platform's words (a full
    // disk, a folder it may not write), so the user is not sent to look at the microphone;
    // empty when the platform cannot tell.
    virtual std::string startFailure() const { return {}; }
    // Finishes the file: complete and closed when this returns. When it cannot be finished (the
    // disk filled at the last write, the encoder never came), the file is gone and the error
    // says why in the platform's words. Nothing to finish is no failure.
    virtual Status<std::string> stop() = 0;
    // What the recording finished by the last stop() held; no value when the platform does not
    // listen for speech, and the whole recording is then taken as speech.
    virtual std::optional<SpeechHeard> speechHeard() const { return std::nullopt; }
    // Brings the power readings up to date.
    virtual void updateMeters() = 0;
    // The average power of a channel at the last updateMeters(), in dB relative to full scale.
    virtual float averagePower(int channel) = 0;
};

// Why no capture device could be made: the platform's own error (its description is shown to
// the user), or a recorder failure the platform already knows by name.
using CaptureDeviceError = std::variant<PlatformError, RecorderError>;

class CaptureDeviceFactory {
public:
    virtual ~CaptureDeviceFactory() = default;

    // A recorder for a new file at `file` in `format`. Nothing is written before
    // prepareToRecord().
    virtual Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) = 0;
};

}  // namespace plim
