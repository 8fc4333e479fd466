#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppEnvironment.hpp"
#include "app/DictationController.hpp"
#include "app/DictationPhase.hpp"
#include "app/DictationSession.hpp"
#include "app/Recovery.hpp"
#include "app/StatusPresenter.hpp"
#include "platform/StatusItem.hpp"
#include "platform/Task.hpp"

namespace plim {

// The application's delegate: owns the dictation controller, recovery and the status
// presenter, and wires them to the status item, its menu and each other. Start-up, the menu's
// actions and quitting are its own. Every member runs on the main thread.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr Clock::duration recordingLimit = DictationController::recordingLimit;
    static constexpr Clock::duration resetDelay = DictationController::resetDelay;

    static std::shared_ptr<AppDelegate> create(AppEnvironment environment);

    // Start-up, permissions and quit.
    void applicationDidFinishLaunching();
    void microphoneAllowed(std::function<void(bool)> answer) {
        controller_->microphoneAllowed(std::move(answer));
    }
    void openMicrophoneSettings();
    void openSettings();
    // Opens the settings window with `notice` in its notice line.
    void openSettingsSaying(const std::string& notice);
    // A new user's first start: while the secret store says that no token is stored, the
    // settings window opens with what it needs in its notice line. A locked or unreadable store
    // may well hold a token, so it opens nothing. Answered later, on the main thread.
    void openSettingsWhileNoToken();
    static constexpr const char* firstStartNotice =
        "Plim needs an endpoint, a model and a token to dictate: fill them in and save, or try "
        "the local demo (scripts/demo).";
    void quit();
    // The end of the session from outside (log-out, a termination signal): like quit(), except
    // that a recording being made or uploaded is finished and kept instead of deleted.
    void endSession();

    // Recovery: uploads the newest kept recording again and copies its transcript (from idle,
    // done or error); puts the last transcript on the clipboard again.
    void retryLastDictation() { recovery_->retryLastDictation(*controller_); }
    void copyLastTranscript() { recovery_->copyLastTranscript(); }

    // Status item and menu: a right click opens the menu, a left click drives the dictation.
    void renderStatus();
    void statusItemPressed(ClickKind click);
    void showMenu();

    // The dictation controller's events, as the status item, the panel's button, the limit
    // and the control interface cause them; each does nothing in a phase it does not apply to.
    void startDictation() { controller_->startDictation(); }
    void stopDictation() { controller_->stopDictation(); }
    void toggleDictation() { controller_->toggleDictation(); }
    void cancelDictation() { controller_->cancelDictation(); }

    // Told after every change of phase (one watcher: the control interface).
    void onPhaseChange(std::function<void(DictationPhase)> watcher) {
        phaseWatcher_ = std::move(watcher);
    }

    // Told when a dictation fails on what the user configured, with the outcome's sentence (one
    // watcher: the composition root, which shows it where the user looks).
    void onConfigurationError(std::function<void(const std::string&)> watcher) {
        controller_->onConfigurationError(std::move(watcher));
    }

    // Told when any other dictation ends without its text in place (copied instead, refused,
    // failed), with the outcome's sentence: the tray may show no tooltip.
    void onUnfinishedOutcome(std::function<void(const std::string&)> watcher) {
        controller_->onUnfinishedOutcome(std::move(watcher));
    }

    // Read-only views of the state, for the status item's owner and for tests.
    DictationPhase phase() const { return controller_->phase(); }
    const std::string& message() const { return controller_->message(); }
    const std::optional<DictationSession>& session() const { return controller_->session(); }
    bool microphonePermissionDenied() const { return controller_->microphonePermissionDenied(); }
    const TaskRef& preparationTask() const { return controller_->preparationTask(); }
    const TaskRef& transcriptionTask() const { return controller_->transcriptionTask(); }
    const TaskRef& timeoutTask() const { return controller_->timeoutTask(); }
    const TaskRef& resetTask() const { return controller_->resetTask(); }
    const std::shared_ptr<SettingsWindowHandle>& settingsWindow() const { return settingsWindow_; }
    bool hasRecordingHUD() const { return controller_->hasRecordingHUD(); }
    const std::optional<std::string>& lastTranscript() const { return recovery_->lastTranscript(); }
    bool hasKeptRecording() const { return recovery_->hasKeptRecording(); }

    // The texts the status item shows.
    std::string toolTip() const { return StatusPresenter::toolTip(phase(), message()); }
    std::string statusLine() const { return StatusPresenter::statusLine(phase(), message()); }

private:
    explicit AppDelegate(AppEnvironment environment);

    StatusState statusState() const;
    StatusMenuActions menuActions();

    AppEnvironment env_;
    // Recovery hears the controller's outcomes; the controller holds it by reference.
    std::shared_ptr<Recovery> recovery_;
    std::shared_ptr<DictationController> controller_;
    StatusPresenter presenter_;
    std::shared_ptr<SettingsWindowHandle> settingsWindow_;
    std::function<void(DictationPhase)> phaseWatcher_;
};

}  // namespace plim
