#pragma once

// Stand-ins for the services whose real classes are not in the program yet. Each one fails
// plainly, with a sentence that names what is missing, so the program runs and the tray says
// what it cannot do. The program's main uses one per missing service; each is replaced by the
// real class as it lands.

#include <memory>

#include "app/DictationServices.hpp"
#include "platform/MainLoop.hpp"

namespace plim::linux_desktop {

class UnavailableRecorder final : public DictationRecorder {
public:
    Status<RecorderError> start(const std::filesystem::path& fileURL) override;
    void stop() override {}
    double meterLevel() override { return 0.0; }
};

class UnavailableSettings final : public DictationSettings {
public:
    Result<EndpointConfiguration, PlimError> configuration() override;
    Result<std::optional<std::string>, PlimError> token() override;
    bool autoInsert() const override { return false; }
};

// Finds no target and types nothing; copying works, through the clipboard.
class UnavailableFocus final : public DictationFocus {
public:
    bool requestAccessibilityTrust() override { return true; }
    Result<FocusTarget, AccessibilityError> capture() override;
    void copy(const std::string& text) override;
    InjectionResult insert(const std::string& text, const FocusTarget& target) override;
};

class UnavailableTranscriber final : public DictationTranscriber {
public:
    explicit UnavailableTranscriber(MainLoop& loop) : loop_(loop) {}
    void transcribe(const std::filesystem::path& fileURL,
                    const EndpointConfiguration& configuration, const std::string& token,
                    std::stop_token stop, Completion done) override;

private:
    MainLoop& loop_;
};

// A HUD that shows nothing: the recording goes on without its panel.
DictationHUDFactory unavailableHUD();

// Opens a small window saying that the settings window is not there yet.
SettingsWindowFactory unavailableSettingsWindow();

}  // namespace plim::linux_desktop
