#include "platform/linux/audio/PulseCaptureDevice.hpp"
#include "platform/linux/audio/PulseInputs.hpp"
#include "platform/linux/audio/WebRtcVoiceDetector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <utility>

namespace plim::linux_desktop {

namespace {

constexpr std::uint32_t mpeg4AAC = 0x61616320;  // 'aac '
// The meter's window: the latest 1/15 s, one refresh of the level display.
constexpr int meterWindowsPerSecond = 15;

}  // namespace

Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> PulseCaptureDevice::create(
    const std::filesystem::path& file, const RecordingFormat& format, EncoderSource& encoders,
    const AudioInput& microphone) {
    if (format.formatID != mpeg4AAC || format.numberOfChannels != 1 || format.sampleRate <= 0 ||
        format.encoderBitRate <= 0)
        return CaptureDeviceError{PlatformError{"The recording format is not supported."}};
    // No recording is started that is known to end without a file.
    if (const auto loaded = encoders.poll(); loaded && !*loaded)
        return CaptureDeviceError{PlatformError{loaded->error()}};

    std::unique_ptr<PulseCaptureDevice> device(new PulseCaptureDevice(file, format, encoders));
    PulseCaptureDevice* target = device.get();
    auto capture = PulseCapture::connect(
        format.sampleRate, [target](const float* s, std::size_t n) { target->take(s, n); },
        microphone.name);
    // No silent fallback to another microphone: a chosen one that is not there is named.
    if (!capture)
        return CaptureDeviceError{PlatformError{inputFailure(microphone, capture.error())}};
    device->capture_ = std::move(capture).value();
    return std::unique_ptr<CaptureDevice>(std::move(device));
}

PulseCaptureDevice::PulseCaptureDevice(std::filesystem::path file, const RecordingFormat& format,
                                       EncoderSource& encoders)
    : file_(std::move(file)),
      sampleRate_(format.sampleRate),
      bitRate_(format.encoderBitRate),
      encoders_(encoders),
      meter_(std::size_t(format.sampleRate / meterWindowsPerSecond)),
      trimmer_(format.sampleRate, recordingSpeechDetector(format.sampleRate),
               [this](const float* samples, std::size_t count) { encode(samples, count); }) {}

PulseCaptureDevice::~PulseCaptureDevice() {
    if (state_ == State::recording) {
        // Let go without being asked to stop: nobody is left to hear why the file failed.
        static_cast<void>(stop());
        return;
    }
    if (capture_) capture_->stop();
    if (state_ != State::stopped) removeFile();
}

void PulseCaptureDevice::take(const float* samples, std::size_t count) {
    meter_.add(samples, count);
    if (!failure_.empty()) return;
    // The encoder is taken on (or its failure reported) as soon as it is known, whether or not
    // anyone has spoken yet.
    if (!encoder_) {
        if (const auto loaded = encoders_.poll(); loaded && !attach(*loaded)) {
            capture_->fail(failure_);
            return;
        }
    }
    trimmer_.add(samples, count);
}

void PulseCaptureDevice::encode(const float* samples, std::size_t count) {
    if (!failure_.empty()) return;
    if (!encoder_) {
        waiting_.insert(waiting_.end(), samples, samples + count);
        return;
    }
    encoder_->write(samples, count);
    // A file that takes no more audio (the disk is full) ends the dictation now: waiting for
    // the stop would only lose more of what the user says.
    if (const std::string failed = encoder_->failure(); !failed.empty()) {
        failure_ = "the file could not be written: " + failed;
        if (!stopping_) capture_->fail(failure_);
    }
}

bool PulseCaptureDevice::attach(const EncoderLoad& loaded) {
    if (!loaded) {
        failure_ = loaded.error();
        return false;
    }
    auto made = loaded.value()->create(sampleRate_, bitRate_);
    if (!made) {
        failure_ = "the encoder could not be started: " + made.error();
        return false;
    }
    if (!made.value()->begin(fd_)) {
        const std::string why = made.value()->failure();
        failure_ =
            "the recording file could not be written" + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    encoder_ = std::move(made).value();
    if (!waiting_.empty()) encoder_->write(waiting_.data(), waiting_.size());
    std::vector<float>().swap(waiting_);
    return true;
}

void PulseCaptureDevice::removeFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(file_.c_str());
}

void PulseCaptureDevice::setInterruptionHandler(std::function<void(const std::string&)> handler) {
    if (capture_) capture_->setFailureHandler(std::move(handler));
}

bool PulseCaptureDevice::prepareToRecord() {
    if (state_ == State::prepared) return true;
    if (state_ != State::created) return false;
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        failure_ =
            std::string("the recording file could not be created (") + std::strerror(errno) + ")";
        return false;
    }
    // An encoder already there writes its header now, so a file that cannot be written fails
    // the start rather than the recording. One that failed to load meanwhile is reported as an
    // interruption, with its reason.
    if (const auto loaded = encoders_.poll(); loaded && *loaded && !attach(*loaded)) {
        removeFile();
        return false;
    }
    state_ = State::prepared;
    return true;
}

bool PulseCaptureDevice::record() {
    if (state_ == State::recording) return true;
    if (state_ == State::created && !prepareToRecord()) return false;
    if (state_ != State::prepared || !capture_->start()) return false;
    state_ = State::recording;
    return true;
}

Status<std::string> PulseCaptureDevice::stop() {
    if (state_ == State::stopped) return Ok{};
    // The capture thread ends first, so the encoder and meter have one user again.
    if (capture_) capture_->stop();
    std::string failure;
    stopping_ = true;
    if (state_ != State::created) {
        // The trailing margin after the last speech goes in; the rest of the silence does not.
        if (failure_.empty()) heard_ = trimmer_.finish();
        // Only a recording stopped within moments of the first one's start waits here.
        if (failure_.empty() && !encoder_) attach(encoders_.wait());
        // The last write is where a disk that filled meanwhile shows.
        if (failure_.empty() && !encoder_->finish()) {
            const std::string why = encoder_->failure();
            failure_ = "the file could not be written" + (why.empty() ? "" : ": " + why);
        }
        // A file that could not be written in full is no recording to upload.
        if (failure_.empty()) {
            ::close(fd_);
            fd_ = -1;
        } else {
            removeFile();
            failure = failure_;
        }
    }
    meter_.reset();
    power_ = LevelMeter::floorDecibels;
    state_ = State::stopped;
    if (!failure.empty()) return failure;
    return Ok{};
}

void PulseCaptureDevice::updateMeters() {
    power_ = metering_ ? meter_.averagePower() : LevelMeter::floorDecibels;
}

float PulseCaptureDevice::averagePower(int channel) {
    return channel == 0 ? power_ : LevelMeter::floorDecibels;
}

}  // namespace plim::linux_desktop
