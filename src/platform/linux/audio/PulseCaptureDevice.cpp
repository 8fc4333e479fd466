#include "platform/linux/audio/PulseCaptureDevice.hpp"

#include <utility>

namespace plim::linux_desktop {

namespace {

constexpr std::uint32_t mpeg4AAC = 0x61616320;  // 'aac '
// The meter's window: the latest 1/15 s, one refresh of the level display.
constexpr int meterWindowsPerSecond = 15;

}  // namespace

Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> PulseCaptureDevice::create(
    const std::filesystem::path& file, const RecordingFormat& format) {
    if (format.formatID != mpeg4AAC || format.numberOfChannels != 1 || format.sampleRate <= 0 ||
        format.encoderBitRate <= 0)
        return CaptureDeviceError{PlatformError{"The recording format is not supported."}};

    auto writer = AacFileWriter::create(format.sampleRate, format.encoderBitRate);
    if (!writer) return CaptureDeviceError{PlatformError{writer.error()}};
    std::unique_ptr<PulseCaptureDevice> device(
        new PulseCaptureDevice(file, std::move(writer).value(), format.sampleRate));

    PulseCaptureDevice* target = device.get();
    auto capture = PulseCapture::connect(format.sampleRate, [target](const float* s, size_t n) {
        AacFileWriter& output = *target->writer_;
        const bool failedBefore = output.failed();
        output.write(s, n);
        target->meter_.add(s, n);
        // A file that takes no more audio (the disk is full) ends the dictation now: waiting
        // for the stop would only lose more of what the user says.
        if (!failedBefore && output.failed())
            target->capture_->reportFailure("the file could not be written: " + output.failure());
    });
    if (!capture) return CaptureDeviceError{PlatformError{capture.error()}};
    device->capture_ = std::move(capture).value();
    return std::unique_ptr<CaptureDevice>(std::move(device));
}

PulseCaptureDevice::PulseCaptureDevice(std::filesystem::path file,
                                       std::unique_ptr<AacFileWriter> writer, int sampleRate)
    : file_(std::move(file)),
      writer_(std::move(writer)),
      meter_(std::size_t(sampleRate / meterWindowsPerSecond)) {}

PulseCaptureDevice::~PulseCaptureDevice() {
    if (state_ == State::recording) {
        stop();
        return;
    }
    if (capture_) capture_->stop();
    writer_->discard();
}

void PulseCaptureDevice::setInterruptionHandler(std::function<void(const std::string&)> handler) {
    if (capture_) capture_->setFailureHandler(std::move(handler));
}

bool PulseCaptureDevice::prepareToRecord() {
    if (state_ == State::prepared) return true;
    if (state_ != State::created || !writer_->open(file_)) return false;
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

void PulseCaptureDevice::stop() {
    if (state_ == State::stopped) return;
    // The capture thread ends first, so the writer and meter have one user again.
    if (capture_) capture_->stop();
    // A file that could not be written in full is no recording to upload.
    if (state_ != State::created && !writer_->finish()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    meter_.reset();
    power_ = LevelMeter::floorDecibels;
    state_ = State::stopped;
}

void PulseCaptureDevice::updateMeters() {
    power_ = metering_ ? meter_.averagePower() : LevelMeter::floorDecibels;
}

float PulseCaptureDevice::averagePower(int channel) {
    return channel == 0 ? power_ : LevelMeter::floorDecibels;
}

}  // namespace plim::linux_desktop
