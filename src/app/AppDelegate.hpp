#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/DictationPhase.hpp"
#include "app/DictationServices.hpp"
#include "app/DictationSession.hpp"
#include "platform/Application.hpp"
#include "platform/MainLoop.hpp"
#include "platform/MicrophonePermission.hpp"
#include "platform/StatusItem.hpp"
#include "platform/Task.hpp"

namespace plim {

// What the delegate works with. The composition root (the program's main, or a test) owns
// every piece and keeps it alive longer than the delegate.
struct AppEnvironment {
    MainLoop& loop;
    Application& application;
    StatusItem& statusItem;
    MicrophonePermission& microphone;
    DictationRecorder& recorder;
    DictationSettings& settings;
    DictationFocus& focus;
    DictationTranscriber& transcriber;
    DictationHUDFactory makeHUD;
    SettingsWindowFactory makeSettingsWindow;
    // Where recordings are written: $TMPDIR, else /tmp.
    std::filesystem::path temporaryDirectory;
};

std::filesystem::path defaultTemporaryDirectory();

// Owns the dictation cycle: the phase, the session in flight and its tasks, the status item's
// look and the menu. Every member runs on the main thread; tasks hold the delegate weakly.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr Clock::duration recordingLimit = std::chrono::seconds(600);
    static constexpr Clock::duration resetDelay = std::chrono::seconds(2);

    static std::shared_ptr<AppDelegate> create(AppEnvironment environment);

    // Start-up, permissions and quit.
    void applicationDidFinishLaunching();
    void microphoneAllowed(std::function<void(bool)> answer);
    void openMicrophoneSettings();
    void openSettings();
    void quit();

    // Status item and menu.
    void renderStatus();
    void statusItemPressed();
    void showMenu();

    // The dictation controller's events: a start (from idle, done or error) and a stop (while
    // recording), as the status item, the panel's button and the limit cause them.
    void startDictation();
    void stopDictation();

    // Read-only views of the state, for the status item's owner and for tests.
    DictationPhase phase() const { return phase_; }
    const std::string& message() const { return message_; }
    const std::optional<DictationSession>& session() const { return session_; }
    bool microphonePermissionDenied() const { return microphonePermissionDenied_; }
    const TaskRef& preparationTask() const { return preparationTask_; }
    const TaskRef& transcriptionTask() const { return transcriptionTask_; }
    const TaskRef& timeoutTask() const { return timeoutTask_; }
    const TaskRef& resetTask() const { return resetTask_; }
    const std::shared_ptr<SettingsWindowHandle>& settingsWindow() const { return settingsWindow_; }
    bool hasRecordingHUD() const { return recordingHUD_ != nullptr; }

    // The texts the status item shows.
    std::string toolTip() const;
    std::string statusLine() const;

private:
    explicit AppDelegate(AppEnvironment environment);

    void transition(DictationPhase next);
    void cancelPreparation();
    void finish(const std::string& transcript);
    void fail(const Error& error);
    void recordingInterrupted(const RecorderError& error);
    void scheduleTimeout(const Uuid& id);
    void scheduleReset();
    void cleanupSession();
    void prepareAndRecord(const TaskRef& task);
    void continuePreparation(const TaskRef& task, bool allowed);
    DictationHUD& recordingHUD();

    AppEnvironment env_;
    std::unique_ptr<DictationHUD> recordingHUD_;
    DictationPhase phase_ = DictationPhase::idle;
    std::optional<DictationSession> session_;
    TaskRef preparationTask_;
    TaskRef transcriptionTask_;
    TaskRef timeoutTask_;
    TaskRef resetTask_;
    std::shared_ptr<SettingsWindowHandle> settingsWindow_;
    std::string message_;
    bool microphonePermissionDenied_ = false;
};

}  // namespace plim
