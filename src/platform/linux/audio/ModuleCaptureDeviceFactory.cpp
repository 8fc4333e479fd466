/*
 * Loads the recording modules from shared libraries beside the program and hands out capture
 * devices from them. The capture module is opened on a worker thread, either early through
 * preload() or on demand in create(), which blocks until the outcome is known. Its entry builds
 * the device factory and is given this object as the encoder source. The first device created
 * starts the encoder module loading on the same worker, and the outcome is settled into encoders_.
 * Failed loads are tried again at the next preload, and inputs are listed on a thread of their
 * own.
 */
#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <utility>

namespace plim::linux_desktop {

namespace {

constexpr const char* encoderModuleName = "plim-encoder.so";

// The module at `module` once it is loaded and belongs to this build, or why not. Never closed
// once loaded: what it makes serves every later recording.
Result<void*, std::string> openModule(const std::filesystem::path& module) {
    // RTLD_NOW resolves every symbol at once, so a module with an unresolved dependency fails here
    // and not partway through a recording; RTLD_LOCAL keeps its symbols out of the global scope.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() belongs to the calling thread, so it is read here.
        const char* reason = ::dlerror();
        return std::string(reason ? reason : module.string());
    }
    const auto* version = static_cast<const char*>(::dlsym(handle, moduleVersionSymbol));
    // The version string the module exports must equal the one compiled into the program, byte for
    // byte.
    if (!version || std::strcmp(version, PLIM_MODULE_VERSION) != 0) {
        ::dlclose(handle);
        return module.string() + " does not belong to this version of Plim";
    }
    return handle;
}

// The address of the module's entry point `symbol`, or why there is none.
Result<void*, std::string> entryOf(const std::filesystem::path& module, const char* symbol) {
    auto handle = openModule(module);
    if (!handle) return handle.error();
    if (void* entry = ::dlsym(handle.value(), symbol)) return entry;
    return module.string() + " does not belong to this version of Plim";
}

}  // namespace

ModuleCaptureDeviceFactory::ModuleCaptureDeviceFactory(std::filesystem::path captureModule,
                                                       Later later, MicrophoneChoice microphone)
    : captureModule_(std::move(captureModule)),
      encoderModule_(captureModule_.parent_path() / encoderModuleName),
      later_(std::move(later)),
      microphone_(std::move(microphone)) {}

ModuleCaptureDeviceFactory::~ModuleCaptureDeviceFactory() {
    if (loading_.joinable()) loading_.join();
    if (listing_.joinable()) listing_.join();
}

void ModuleCaptureDeviceFactory::listInputs(std::function<void(Inputs)> done) {
    // Joining the previous listing thread first means only one lister runs, and a joinable
    // std::thread is never overwritten, which would end the program.
    if (listing_.joinable()) listing_.join();
    listing_ = std::thread([this, done = std::move(done)]() mutable {
        Inputs inputs = std::string("the program's own file is unknown");
        // A relative path is what besideThisProgram gives when the executable's path could not be
        // read, so nothing is loaded and the preset error stands.
        if (captureModule_.is_absolute()) {
            if (auto entry = entryOf(captureModule_, inputsModuleEntrySymbol); !entry) {
                inputs = entry.error();
            } else {
                std::vector<AudioInput> found;
                std::string error;
                if (reinterpret_cast<InputsModuleEntry>(entry.value())(found, error)) {
                    inputs = std::move(found);
                } else {
                    inputs = std::move(error);
                }
            }
        }
        auto tell = [done = std::move(done), inputs = std::move(inputs)]() mutable {
            done(std::move(inputs));
        };
        // With later_, done runs wherever later_ runs the callback; without it, done runs on the
        // listing thread itself.
        if (later_) {
            later_(std::move(tell));
        } else {
            tell();
        }
    });
}

std::filesystem::path ModuleCaptureDeviceFactory::besideProgram(
    const std::filesystem::path& program) {
    return program.parent_path() / PLIM_CAPTURE_MODULE_FROM_PROGRAM;
}

std::filesystem::path ModuleCaptureDeviceFactory::besideThisProgram() {
    std::error_code error;
    // On failure, an empty program path makes the module path relative, which the loaders treat as
    // an unknown location.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return besideProgram(error ? std::filesystem::path() : program);
}

void ModuleCaptureDeviceFactory::startThread(std::function<void()> work) {
    // The thread before has told its outcome and is ending.
    if (loading_.joinable()) loading_.join();
    loading_ = std::thread(std::move(work));
}

void ModuleCaptureDeviceFactory::startLoadingCapture() {
    {
        std::lock_guard lock(mutex_);
        // The flag and the stored outcome together keep a second load from starting while one runs
        // or while its result still waits for create().
        if (loadingCapture_ || capture_) return;
        loadingCapture_ = true;
    }
    startThread([this] {
        Result<void*, std::string> entry = std::string("the program's own file is unknown");
        if (captureModule_.is_absolute()) entry = entryOf(captureModule_, captureModuleEntrySymbol);
        {
            std::lock_guard lock(mutex_);
            capture_.emplace(std::move(entry));
            loadingCapture_ = false;
        }
        // Wakes create() if it is waiting for capture_ to be filled.
        changed_.notify_all();
    });
}

void ModuleCaptureDeviceFactory::preload() {
    if (devices_) {
        // The encoder that failed at the last recording is tried again at this one.
        const auto encoder = encoders_.poll();
        // Only a settled failure schedules a retry; a load still running, or one that succeeded,
        // is left alone.
        retryEncoder_ = encoder && !*encoder;
        return;
    }
    {
        // A capture module that failed is tried again.
        std::lock_guard lock(mutex_);
        // Only a failure is cleared; a successful entry that create() has not yet taken is kept.
        if (capture_ && !*capture_) capture_.reset();
    }
    startLoadingCapture();
}

Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> ModuleCaptureDeviceFactory::create(
    const std::filesystem::path& file, const RecordingFormat& format) {
    if (!devices_) {
        startLoadingCapture();
        std::unique_lock lock(mutex_);
        // Blocks the caller until the loading thread has stored an outcome, success or failure.
        changed_.wait(lock, [this] { return capture_.has_value(); });
        const auto entry = std::move(*capture_);
        // The outcome is taken out, so a failure leaves capture_ empty and ready for the next
        // attempt.
        capture_.reset();
        lock.unlock();
        if (!entry)
            return CaptureDeviceError{
                PlatformError{"The recording module could not be loaded (" + entry.error() + ")."}};
        // *this is given as the EncoderSource, so the module's devices get their encoder through
        // this object.
        devices_.reset(reinterpret_cast<CaptureModuleEntry>(entry.value())(*this, microphone_));
    }
    if (retryEncoder_) {
        retryEncoder_ = false;
        // Forgetting the failed outcome and the request lets the next device that is created start
        // a fresh load.
        encoders_.reset();
        encoderRequested_ = false;
    }
    auto device = devices_->create(file, format);
    // The encoder is requested once per load attempt, and only after a device was made, so a
    // failed start does not trigger it.
    if (device && !encoderRequested_) {
        encoderRequested_ = true;
        encoderStarted_ = false;
        if (later_) {
            // Through later_, the load begins only when later_ runs the callback; wait() starts it
            // earlier if a recording needs it first.
            later_([this] { startLoadingEncoder(); });
        } else {
            startLoadingEncoder();
        }
    }
    return device;
}

void ModuleCaptureDeviceFactory::startLoadingEncoder() {
    // encoderStarted_ keeps the deferred call and wait() from both starting a load.
    if (encoderStarted_) return;
    encoderStarted_ = true;
    // Shares loading_ with the capture load; startThread joins the earlier thread first, and that
    // thread has already stored its outcome.
    startThread([this] {
        auto entry = entryOf(encoderModule_, encoderModuleEntrySymbol);
        if (entry) {
            encoders_.settle(reinterpret_cast<EncoderModuleEntry>(entry.value())());
        } else {
            encoders_.settle("the encoder could not be loaded: " + entry.error());
        }
    });
}

EncoderLoad ModuleCaptureDeviceFactory::wait() {
    // A recording stopped before the loading was due.
    if (encoderRequested_) startLoadingEncoder();
    return encoders_.wait();
}

}  // namespace plim::linux_desktop
