#include "audio/AudioRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plim {

namespace {

constexpr float silenceFloor = -32.0f;

RecorderError toRecorderError(const CaptureDeviceError& error) {
    if (const auto* known = std::get_if<RecorderError>(&error)) return *known;
    return RecorderError::failed(std::get<PlatformError>(error).description);
}

}  // namespace

const RecordingFormat& AudioRecorder::settings() {
    static const RecordingFormat format{
        .formatID = 0x61616320,  // 'aac '
        .sampleRate = 44100,
        .numberOfChannels = 1,
        .encoderBitRate = 64000,
        .encoderAudioQuality = 96,
    };
    return format;
}

double AudioRecorder::level(float averagePower) {
    if (std::isnan(averagePower) || averagePower <= silenceFloor) return 0.0;
    return std::min(1.0, (static_cast<double>(averagePower) + 32.0) * 0.03125);
}

void AudioRecorder::prepare(const std::filesystem::path& fileURL) {
    dropPrepared();
    prepared_ = Prepared{fileURL, open(fileURL), recording_};
}

Status<RecorderError> AudioRecorder::start(const std::filesystem::path& fileURL) {
    if (prepared_ && prepared_->fileURL == fileURL) {
        auto opened = std::move(prepared_->device);
        prepared_.reset();
        if (!opened) return opened.error();
        recorder_ = std::move(opened).value();
        return Ok{};
    }
    dropPrepared();
    auto opened = open(fileURL);
    if (!opened) return opened.error();
    // A recorder held before is let go without a stop; the controller never starts twice.
    recorder_ = std::move(opened).value();
    return Ok{};
}

void AudioRecorder::dropPrepared() {
    if (!prepared_) return;
    const auto fileURL = prepared_->fileURL;
    if (prepared_->device) static_cast<void>(prepared_->device.value()->stop());
    prepared_.reset();
    // Nobody asked for what it heard: it goes with the file it was written into.
    std::error_code ignored;
    std::filesystem::remove(fileURL, ignored);
}

AudioRecorder::Opened AudioRecorder::open(const std::filesystem::path& fileURL) {
    auto created = devices_.create(fileURL, settings());
    if (!created) return toRecorderError(created.error());
    std::unique_ptr<CaptureDevice> device = std::move(created).value();
    const std::uint64_t recording = ++recording_;
    heard_.reset();
    device->setInterruptionHandler([&loop = loop_, self = std::weak_ptr<AudioRecorder*>(self_),
                                    recording](const std::string& reason) {
        loop.post([self, recording, reason] {
            if (const auto recorder = self.lock()) (*recorder)->interrupt(recording, reason);
        });
    });
    device->setMeteringEnabled(true);
    if (!device->prepareToRecord() || !device->record()) {
        const std::string reason = device->startFailure();
        return reason.empty() ? RecorderError::unavailable() : RecorderError::failed(reason + ".");
    }
    return device;
}

void AudioRecorder::interrupt(std::uint64_t recording, const std::string& reason) {
    // A microphone lost before its recording began: the start opens it afresh and says why.
    if (prepared_ && prepared_->device && prepared_->recording == recording) return dropPrepared();
    if (recording != recording_ || !recorder_) return;
    // The file is finished as far as it got; whoever asked for it decides what becomes of it.
    // A file that could not be finished (the failure was the file's own) is the reason to tell.
    auto finished = stop();
    if (!interrupted_) return;
    interrupted_(finished ? RecorderError::interrupted(reason + ".") : finished.error());
}

Status<RecorderError> AudioRecorder::stop() {
    dropPrepared();
    if (!recorder_) return Ok{};
    auto finished = recorder_->stop();
    heard_ = finished ? recorder_->speechHeard() : std::nullopt;
    recorder_.reset();
    if (!finished) return RecorderError::unfinished(finished.error() + ".");
    return Ok{};
}

double AudioRecorder::meterLevel() {
    if (!recorder_) return 0.0;
    recorder_->updateMeters();
    return level(recorder_->averagePower(0));
}

}  // namespace plim
