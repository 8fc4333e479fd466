#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/CaptureDevice.hpp"

namespace plim::linux_desktop {

// Makes each recording's capture device through the recording module (CaptureModule.hpp),
// loading the module at the first recording and keeping it for the life of the process. A
// module that cannot be loaded fails that recording with the reason; the next one tries again.
class ModuleCaptureDeviceFactory final : public CaptureDeviceFactory {
public:
    explicit ModuleCaptureDeviceFactory(std::filesystem::path module);
    ~ModuleCaptureDeviceFactory() override;
    ModuleCaptureDeviceFactory(const ModuleCaptureDeviceFactory&) = delete;
    ModuleCaptureDeviceFactory& operator=(const ModuleCaptureDeviceFactory&) = delete;

    // Where the module of a program at `program` is: a fixed place relative to the program's
    // own file, in the build tree as in an installation (`<bin>/../lib/plim`), so that neither
    // the environment nor the working directory can choose the code that is loaded.
    static std::filesystem::path besideProgram(const std::filesystem::path& program);
    // The module of this process's own program file.
    static std::filesystem::path besideThisProgram();

    // Starts loading the module on a thread of its own, for a recording that is about to
    // start: loading maps a hundred libraries, which takes longer than the user should wait
    // between the click and the recording. Does nothing once the module is loaded.
    void preload();

    Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) override;

private:
    struct Loaded {
        void* handle = nullptr;
        std::string error;
    };
    static Loaded open(const std::filesystem::path& module);
    Result<CaptureDeviceFactory*, std::string> load();

    std::filesystem::path module_;
    CaptureDeviceFactory* devices_ = nullptr;
    // While a preload runs: its thread, and what it found once joined.
    std::thread preloading_;
    std::optional<Loaded> preloaded_;
};

}  // namespace plim::linux_desktop
