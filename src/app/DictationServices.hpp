#pragma once

// The seams between the dictation controller and the services it drives. The real classes
// (AudioRecorder, SettingsStore, FocusInjector, TranscriptionClient, RecordingHUD) implement
// them; tests plug in scripted stand-ins.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/Error.hpp"
#include "core/Result.hpp"
#include "insertion/FocusTarget.hpp"
#include "insertion/InjectionResult.hpp"
#include "transcription/EndpointConfiguration.hpp"

namespace plim {

class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;
    // Starts recording into a new file at `fileURL`.
    virtual Status<RecorderError> start(const std::filesystem::path& fileURL) = 0;
    // Ends the recording so the file is complete; does nothing when idle.
    virtual void stop() = 0;
    // The input level from 0 to 1.
    virtual double meterLevel() = 0;
};

class DictationSettings {
public:
    virtual ~DictationSettings() = default;
    virtual Result<EndpointConfiguration, PlimError> configuration() = 0;
    // The stored token; no value when none is stored.
    virtual Result<std::optional<std::string>, PlimError> token() = 0;
    virtual bool autoInsert() const = 0;
};

class DictationFocus {
public:
    virtual ~DictationFocus() = default;
    virtual bool requestAccessibilityTrust() = 0;
    virtual Result<FocusTarget, AccessibilityError> capture() = 0;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void copy(const std::string& text) = 0;
    virtual InjectionResult insert(const std::string& text, const FocusTarget& target) = 0;
};

class DictationTranscriber {
public:
    virtual ~DictationTranscriber() = default;
    using Completion = std::function<void(Result<std::string, Error>)>;
    // Uploads the recording off the main thread. `done` runs on the main thread with the
    // trimmed, non-empty transcript or the failure, never inside this call. A stop request
    // ends the upload early with some outcome.
    virtual void transcribe(const std::filesystem::path& fileURL,
                            const EndpointConfiguration& configuration, const std::string& token,
                            std::stop_token stop, Completion done) = 0;
};

class DictationHUD {
public:
    virtual ~DictationHUD() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// Makes the HUD on first use. `level` reports the input level; `onStop` ends the recording.
using DictationHUDFactory = std::function<std::unique_ptr<DictationHUD>(
    std::function<double()> level, std::function<void()> onStop)>;

// An open settings window; the delegate keeps only the last one opened.
class SettingsWindowHandle {
public:
    virtual ~SettingsWindowHandle() = default;
};
using SettingsWindowFactory = std::function<std::shared_ptr<SettingsWindowHandle>()>;

}  // namespace plim
