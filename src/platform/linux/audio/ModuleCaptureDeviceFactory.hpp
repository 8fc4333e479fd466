#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CaptureDevice.hpp"
#include "platform/linux/audio/AudioFileEncoder.hpp"
#include "platform/linux/audio/AudioInput.hpp"
#include "platform/linux/audio/CaptureModule.hpp"

namespace plim::linux_desktop {

// Makes each recording's capture device through the recorder's modules (CaptureModule.hpp),
// loading them at the first recording and keeping them for the life of the process: first the
// capture module, which the recording waits for, then, once its capture is connected, the
// encoder module beside it, which the recording does not wait for. A capture module that cannot
// be loaded fails that recording with the reason, and the next one tries again. An encoder module
// that cannot be loaded ends the recording that was waiting for it and fails the later ones at
// their start, with the reason, until a preload() tries it again.
class ModuleCaptureDeviceFactory final : public CaptureDeviceFactory, private EncoderSource {
public:
    // Runs work once the caller is done, on the caller's thread (the main loop's post).
    using Later = std::function<void(std::function<void()>)>;

    // `captureModule`: the capture module's file; the encoder module is in the same folder. The
    // encoder starts loading once the recording that asked for it has started and `later` runs
    // (right away without it): loading holds the dynamic loader's lock all along, which the start
    // of a dictation may need too (libraries that load plug-ins of their own at first use).
    // Each recording is from what `microphone` answers at its start (the default input
    // without it).
    explicit ModuleCaptureDeviceFactory(std::filesystem::path captureModule, Later later = {},
                                        MicrophoneChoice microphone = {});
    ~ModuleCaptureDeviceFactory() override;
    ModuleCaptureDeviceFactory(const ModuleCaptureDeviceFactory&) = delete;
    ModuleCaptureDeviceFactory& operator=(const ModuleCaptureDeviceFactory&) = delete;

    // Where the capture module of a program at `program` is: a fixed place relative to the
    // program's own file, in the build tree as in an installation (`<bin>/../lib/plim`), so that
    // neither the environment nor the working directory can choose the code that is loaded.
    static std::filesystem::path besideProgram(const std::filesystem::path& program);
    // The capture module of this process's own program file.
    static std::filesystem::path besideThisProgram();

    // Starts loading the capture module on a thread of its own, for a recording that is about
    // to start. A module that failed before is tried again, the encoder at that recording. Does
    // nothing while the capture module loads or once it is loaded.
    void preload();

    Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) override;

    using Inputs = Result<std::vector<AudioInput>, std::string>;
    // The sound server's inputs, for the settings: asked on a thread of its own (the capture
    // module is loaded for it), told through `later`.
    void listInputs(std::function<void(Inputs)> done);

    // What became of the encoder module's loading.
    EncoderSource& encoders() { return *this; }

private:
    // From the capture's thread too.
    std::optional<EncoderLoad> poll() override { return encoders_.poll(); }
    // Starts the loading if it has not yet begun.
    EncoderLoad wait() override;

    void startThread(std::function<void()> work);
    void startLoadingCapture();
    void startLoadingEncoder();

    std::filesystem::path captureModule_;
    std::filesystem::path encoderModule_;
    PendingEncoder encoders_;
    std::unique_ptr<CaptureDeviceFactory> devices_;
    Later later_;
    MicrophoneChoice microphone_;
    std::thread listing_;
    bool encoderRequested_ = false;
    bool encoderStarted_ = false;
    bool retryEncoder_ = false;

    // One load at a time, each on a thread of its own.
    std::thread loading_;
    // Shared with the thread loading the capture module.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loadingCapture_ = false;
    // The capture module's entry point, or why it could not be loaded.
    std::optional<Result<void*, std::string>> capture_;
};

}  // namespace plim::linux_desktop
