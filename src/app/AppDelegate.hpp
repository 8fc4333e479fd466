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
#include "platform/RecordingStore.hpp"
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
    // Where a recording whose upload failed is kept for a retry.
    RecordingStore& keptRecordings;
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
    // The end of the session from outside (log-out, a termination signal): like quit(), except
    // that a recording being made or uploaded is finished and kept instead of deleted.
    void endSession();

    // Recovery: uploads the newest kept recording again and copies its transcript (from idle,
    // done or error); puts the last transcript on the clipboard again.
    void retryLastDictation();
    void copyLastTranscript();

    // Status item and menu.
    void renderStatus();
    void statusItemPressed();
    void showMenu();

    // The dictation controller's events: a start (from idle) and a stop (while recording), as
    // the status item, the panel's button, the limit and the control interface cause them.
    // Each does nothing in a phase it does not apply to.
    void startDictation();
    void stopDictation();
    // What a left click on the status item does, in every phase.
    void toggleDictation();
    // While preparing or recording: ends the dictation without an upload and deletes the
    // recording; back to idle, no error. Nothing in the other phases.
    void cancelDictation();

    // Told after every change of phase (one watcher: the control interface).
    void onPhaseChange(std::function<void(DictationPhase)> watcher) {
        phaseWatcher_ = std::move(watcher);
    }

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
    // The last transcript of this run, in memory only.
    const std::optional<std::string>& lastTranscript() const { return lastTranscript_; }

    // The texts the status item shows.
    std::string toolTip() const;
    std::string statusLine() const;

private:
    explicit AppDelegate(AppEnvironment environment);

    void transition(DictationPhase next);
    void cancelPreparation();
    void finish(const std::string& transcript);
    void fail(const Error& error);
    void upload(const DictationSession& session);
    bool keepRecording(const std::string& reason);
    bool canRetry() const;
    void recordingInterrupted(const RecorderError& error);
    void scheduleTimeout(const Uuid& id);
    void scheduleReset();
    void cleanupSession();
    void prepareAndRecord(const TaskRef& task);
    void continuePreparation(const TaskRef& task, bool allowed);
    // The preparation after the waits: token, accessibility, focus, file, session, recorder.
    void startRecording(EndpointConfiguration configuration);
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
    std::optional<std::string> lastTranscript_;
    // The kept recording the session in flight uploads again; its file is never deleted here.
    std::optional<KeptRecording> retrying_;
    // A retry waits for the keyring's unlock prompt; one prompt at a time.
    bool unlockingForRetry_ = false;
    Clock::time_point recordingStartedAt_{};
    Clock::duration recordedLength_{};
    std::function<void(DictationPhase)> phaseWatcher_;
};

}  // namespace plim
