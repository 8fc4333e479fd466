/*
 * Builds the delegate and wires the controller's phase changes, the status item's clicks and the
 * menu's actions back to it, then turns start-up, settings and quit into calls on the controller,
 * recovery and the platform. Each callback it hands out holds only a weak reference, so one that
 * fires after the delegate is gone does nothing.
 */
#include "app/AppDelegate.hpp"

namespace plim {

std::shared_ptr<AppDelegate> AppDelegate::create(AppEnvironment environment) {
    // The constructor is private, so make_shared cannot reach it; weak_from_this in the later
    // members needs this shared owner.
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
    std::weak_ptr<AppDelegate> weak = delegate;
    delegate->controller_->onPhaseChange([weak](DictationPhase phase) {
        auto self = weak.lock();
        if (!self) return;
        // The status item is redrawn before the single outside watcher hears of the phase.
        self->renderStatus();
        if (self->phaseWatcher_) self->phaseWatcher_(phase);
    });
    return delegate;
}

AppDelegate::AppDelegate(AppEnvironment environment)
    : env_(std::move(environment)),
      recovery_(std::make_shared<Recovery>(env_)),
      controller_(DictationController::create(env_, *recovery_)),
      presenter_(env_.statusItem) {}

// ---- start-up, permissions and quit

void AppDelegate::applicationDidFinishLaunching() {
    // With no button there is nothing to click or draw, so nothing is wired.
    if (!env_.statusItem.hasButton()) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.statusItem.setAction([weak](ClickKind click) {
        if (auto self = weak.lock()) self->statusItemPressed(click);
    });
    presenter_.publishMenu(
        [weak] {
            auto self = weak.lock();
            // The menu asks for the state each time; once the delegate is gone it gets a default
            // StatusState.
            return self ? self->statusState() : StatusState{};
        },
        menuActions());
    renderStatus();
}

void AppDelegate::openMicrophoneSettings() {
    env_.application.openMicrophonePrivacySettings();
}

void AppDelegate::openSettings() {
    // Replaces any window held before; with no factory nothing opens.
    if (env_.makeSettingsWindow) settingsWindow_ = env_.makeSettingsWindow();
}

void AppDelegate::openSettingsSaying(const std::string& notice) {
    openSettings();
    if (settingsWindow_) settingsWindow_->showNotice(notice);
}

void AppDelegate::openSettingsWhileNoToken() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Asks only whether a token is there, not for the token itself: reading it would wake the
    // keyring's whole client at every start for a question that needs one call.
    env_.settings.tokenExists({}, [weak](std::optional<bool> exists) {
        auto delegate = weak.lock();
        // A window the user opened meanwhile is theirs; a store that cannot tell is no answer.
        if (!delegate || delegate->settingsWindow_ || exists.value_or(true)) return;
        delegate->openSettingsSaying(firstStartNotice);
    });
}

void AppDelegate::quit() {
    // Cleaning up first stops the recorder, cancels the pending tasks and deletes the session's
    // file before the application ends.
    controller_->cleanupSession();
    recovery_->forgetLastTranscript();
    env_.application.terminate();
}

void AppDelegate::endSession() {
    // The recording is kept before quit's clean-up, which would otherwise delete its file.
    controller_->endSession();
    quit();
}

// ---- status item and menu

void AppDelegate::renderStatus() {
    presenter_.render(phase(), message());
}

void AppDelegate::statusItemPressed(ClickKind click) {
    // Any other click toggles, which beeps where it cannot act.
    if (click == ClickKind::rightMouseUp) return showMenu();
    controller_->toggleDictation();
}

void AppDelegate::showMenu() {
    presenter_.showMenu(statusState(), menuActions());
}

StatusState AppDelegate::statusState() const {
    return {phase(),
            message(),
            microphonePermissionDenied(),
            recovery_->hasKeptRecording(),
            controller_->atRest(),
            lastTranscript().has_value()};
}

StatusMenuActions AppDelegate::menuActions() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Turns a member into a menu action that runs only while the delegate lives.
    auto action = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };
    return {action(&AppDelegate::openMicrophoneSettings), action(&AppDelegate::retryLastDictation),
            action(&AppDelegate::copyLastTranscript), action(&AppDelegate::openSettings),
            action(&AppDelegate::quit)};
}

}  // namespace plim
