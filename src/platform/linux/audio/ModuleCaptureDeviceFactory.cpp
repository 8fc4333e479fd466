#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "platform/linux/audio/CaptureModule.hpp"

namespace plim::linux_desktop {

ModuleCaptureDeviceFactory::ModuleCaptureDeviceFactory(std::filesystem::path module)
    : module_(std::move(module)) {}

ModuleCaptureDeviceFactory::~ModuleCaptureDeviceFactory() {
    if (preloading_.joinable()) preloading_.join();
}

std::filesystem::path ModuleCaptureDeviceFactory::besideProgram(
    const std::filesystem::path& program) {
    return program.parent_path() / PLIM_CAPTURE_MODULE_FROM_PROGRAM;
}

std::filesystem::path ModuleCaptureDeviceFactory::besideThisProgram() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return besideProgram(error ? std::filesystem::path() : program);
}

ModuleCaptureDeviceFactory::Loaded ModuleCaptureDeviceFactory::open(
    const std::filesystem::path& module) {
    if (!module.is_absolute())
        return {nullptr, "The recording module was not found: the program's own file is unknown."};
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return {handle, {}};
    // dlerror() belongs to the calling thread, so it is read here.
    const char* reason = ::dlerror();
    return {nullptr, "The recording module could not be loaded (" +
                         std::string(reason ? reason : module.string()) + ")."};
}

void ModuleCaptureDeviceFactory::preload() {
    if (devices_ || preloading_.joinable()) return;
    preloaded_.reset();
    preloading_ = std::thread([this] { preloaded_ = open(module_); });
}

Result<CaptureDeviceFactory*, std::string> ModuleCaptureDeviceFactory::load() {
    if (devices_) return devices_;
    Loaded loaded;
    if (preloading_.joinable()) {
        preloading_.join();
        loaded = std::move(*preloaded_);
        preloaded_.reset();
    } else {
        loaded = open(module_);
    }
    if (!loaded.handle) return loaded.error;
    // Never closed: its factory and its libraries serve every later recording.
    const auto* version =
        static_cast<const char*>(::dlsym(loaded.handle, captureModuleVersionSymbol));
    const auto entry =
        reinterpret_cast<CaptureModuleEntry>(::dlsym(loaded.handle, captureModuleEntrySymbol));
    if (!version || !entry || std::strcmp(version, PLIM_CAPTURE_MODULE_VERSION) != 0) {
        ::dlclose(loaded.handle);
        return "The recording module " + module_.string() +
               " does not belong to this version of Plim.";
    }
    devices_ = entry();
    return devices_;
}

Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> ModuleCaptureDeviceFactory::create(
    const std::filesystem::path& file, const RecordingFormat& format) {
    auto devices = load();
    if (!devices) return CaptureDeviceError{PlatformError{devices.error()}};
    return devices.value()->create(file, format);
}

}  // namespace plim::linux_desktop
