#include "app/AppDelegate.hpp"

#include "app/KeptRecordings.hpp"

#include <cstdlib>
#include <system_error>

namespace plim {

namespace {

constexpr const char* transcriptCopiedMessage = "Transcript copied.";
constexpr const char* sessionEndedReason = "Plim ended before the recording was transcribed.";

void cancelAndClear(TaskRef& task) {
    if (task) task->cancel();
    task.reset();
}

}  // namespace

std::filesystem::path defaultTemporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

std::shared_ptr<AppDelegate> AppDelegate::create(AppEnvironment environment) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
    std::weak_ptr<AppDelegate> weak = delegate;
    delegate->env_.recorder.setInterruptionHandler([weak](RecorderError error) {
        if (auto self = weak.lock()) self->recordingInterrupted(error);
    });
    return delegate;
}

AppDelegate::AppDelegate(AppEnvironment environment) : env_(std::move(environment)) {
    if (env_.temporaryDirectory.empty()) env_.temporaryDirectory = defaultTemporaryDirectory();
}

// ---- start-up, permissions and quit

void AppDelegate::applicationDidFinishLaunching() {
    if (!env_.statusItem.hasButton()) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.statusItem.setAction([weak] {
        if (auto self = weak.lock()) self->statusItemPressed();
    });
    renderStatus();
}

void AppDelegate::microphoneAllowed(std::function<void(bool)> answer) {
    MainLoop& loop = env_.loop;
    switch (env_.microphone.recordPermission()) {
        case RecordPermission::undetermined:
            // The platform may answer on any thread; the answer is used on the main thread.
            env_.microphone.requestRecordPermission(
                [&loop, answer = std::move(answer)](bool granted) {
                    loop.post([answer, granted] { answer(granted); });
                });
            return;
        case RecordPermission::granted:
            loop.post([answer = std::move(answer)] { answer(true); });
            return;
        case RecordPermission::denied:
        case RecordPermission::other:
            loop.post([answer = std::move(answer)] { answer(false); });
            return;
    }
}

void AppDelegate::openMicrophoneSettings() {
    env_.application.openMicrophonePrivacySettings();
}

void AppDelegate::openSettings() {
    if (env_.makeSettingsWindow) settingsWindow_ = env_.makeSettingsWindow();
}

void AppDelegate::quit() {
    cleanupSession();
    lastTranscript_.reset();
    env_.application.terminate();
}

void AppDelegate::endSession() {
    if (session_ && !retrying_ &&
        (phase_ == DictationPhase::recording || phase_ == DictationPhase::transcribing)) {
        if (phase_ == DictationPhase::recording) {
            recordedLength_ = env_.loop.now() - recordingStartedAt_;
        }
        // Stopped first so that the file is complete before it moves.
        cancelAndClear(transcriptionTask_);
        env_.recorder.stop();
        keepRecording(sessionEndedReason);
    }
    quit();
}

// ---- recovery

bool AppDelegate::canRetry() const {
    return phase_ == DictationPhase::idle || phase_ == DictationPhase::done ||
           phase_ == DictationPhase::error;
}

void AppDelegate::retryLastDictation() {
    if (!canRetry()) return env_.application.beep();
    auto kept = env_.keptRecordings.list();
    if (kept.empty()) return;
    if (env_.settings.tokenIsLocked()) {
        // Unlocked first, while the phase stays as it is: the retry goes ahead once the user
        // has typed the password; dismissing the prompt leaves the recording kept for later.
        if (unlockingForRetry_) return;
        unlockingForRetry_ = true;
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        env_.settings.unlockToken([weak](Status<PlimError> unlocked) {
            auto self = weak.lock();
            if (!self) return;
            self->unlockingForRetry_ = false;
            if (unlocked && self->canRetry()) self->retryLastDictation();
        });
        return;
    }
    if (resetTask_) resetTask_->cancel();
    message_.clear();
    // Only idle leads to transcribing; an outcome still on show gives way at once.
    if (phase_ != DictationPhase::idle) transition(DictationPhase::idle);
    transition(DictationPhase::transcribing);
    retrying_ = std::move(kept.front());
    // The current settings: the ones in force when it was recorded may be what failed.
    auto configuration = env_.settings.configuration();
    if (!configuration) return fail(configuration.error());
    auto token = env_.settings.token();
    if (!token) return fail(token.error());
    if (!token.value()) return fail(PlimError::missingToken());
    session_ = DictationSession{Uuid::random(), FocusTarget{}, retrying_->fileURL,
                                std::move(configuration).value(), std::move(*token.value())};
    upload(*session_);
}

void AppDelegate::copyLastTranscript() {
    if (lastTranscript_) env_.focus.copy(*lastTranscript_);
}

bool AppDelegate::keepRecording(const std::string& reason) {
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(recordedLength_);
    if (!env_.keptRecordings.keep(session_->fileURL, {length, reason})) return false;
    keepOnlyNewest(env_.keptRecordings, keptRecordingLimit);
    return true;
}

// ---- status item and menu

std::string AppDelegate::toolTip() const {
    return "Plim: " + (message_.empty() ? std::string(label(phase_)) : message_);
}

std::string AppDelegate::statusLine() const {
    std::string line(label(phase_));
    if (!message_.empty()) line += ": " + message_;
    return line;
}

void AppDelegate::renderStatus() {
    if (!env_.statusItem.hasButton()) return;
    env_.statusItem.setImage(std::string(symbolName(phase_)), "Plim " + std::string(label(phase_)));
    env_.statusItem.setToolTip(toolTip());
}

void AppDelegate::statusItemPressed() {
    if (env_.application.currentEventType() == EventType::rightMouseUp) {
        showMenu();
        return;
    }
    toggleDictation();
}

void AppDelegate::toggleDictation() {
    switch (phase_) {
        case DictationPhase::idle:
            startDictation();
            break;
        case DictationPhase::preparing:
            cancelPreparation();
            break;
        case DictationPhase::recording:
            stopDictation();
            break;
        case DictationPhase::transcribing:
        case DictationPhase::done:
        case DictationPhase::error:
            env_.application.beep();
            break;
    }
}

void AppDelegate::showMenu() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto action = [weak](void (AppDelegate::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };
    std::vector<MenuItem> items;
    items.push_back({MenuItem::Kind::item, statusLine(), "", false, {}});
    items.push_back(MenuItem::separator());
    if (microphonePermissionDenied_) {
        items.push_back({MenuItem::Kind::item, "Open Microphone Settings\u2026", "", true,
                         action(&AppDelegate::openMicrophoneSettings)});
    }
    if (!env_.keptRecordings.list().empty()) {
        items.push_back({MenuItem::Kind::item, "Retry Last Dictation", "", canRetry(),
                         action(&AppDelegate::retryLastDictation)});
    }
    if (lastTranscript_) {
        items.push_back({MenuItem::Kind::item, "Copy Last Transcript", "", true,
                         action(&AppDelegate::copyLastTranscript)});
    }
    items.push_back(
        {MenuItem::Kind::item, "Settings\u2026", ",", true, action(&AppDelegate::openSettings)});
    items.push_back({MenuItem::Kind::item, "Quit Plim", "q", true, action(&AppDelegate::quit)});
    if (!env_.statusItem.hasButton()) return;
    env_.statusItem.popUpMenu(std::move(items), 0, env_.statusItem.buttonHeight());
}

// ---- the dictation controller

void AppDelegate::transition(DictationPhase next) {
    if (!canTransition(phase_, next)) return;
    phase_ = next;
    renderStatus();
    if (phaseWatcher_) phaseWatcher_(phase_);
}

void AppDelegate::startDictation() {
    if (phase_ != DictationPhase::idle) return;
    if (resetTask_) resetTask_->cancel();
    message_.clear();
    microphonePermissionDenied_ = false;
    transition(DictationPhase::preparing);
    auto task = std::make_shared<Task>();
    preparationTask_ = task;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.loop.post([weak, task] {
        if (auto self = weak.lock()) self->prepareAndRecord(task);
    });
}

void AppDelegate::prepareAndRecord(const TaskRef& task) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    microphoneAllowed([weak, task](bool allowed) {
        if (auto self = weak.lock()) self->continuePreparation(task, allowed);
    });
}

void AppDelegate::continuePreparation(const TaskRef& task, bool allowed) {
    // The permission wait is over. A cancel (or a cancel and a new start) that happened while the
    // user was answering is honoured here.
    if (phase_ != DictationPhase::preparing || task->isCancelled()) return;
    if (!allowed) {
        microphonePermissionDenied_ = true;
        fail(RecorderError::permissionDenied());
        return;
    }
    auto configuration = env_.settings.configuration();
    if (!configuration) return fail(configuration.error());
    if (env_.settings.tokenIsLocked()) {
        // The secret store's unlock prompt is a second wait. It must not hold the main thread:
        // the status item stays live while the user types the password, and a second click
        // ends the dictation (the prompt stays the user's to answer; its answer is dropped).
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        env_.settings.unlockToken([weak, task, configuration = std::move(configuration).value()](
                                      Status<PlimError> unlocked) mutable {
            auto self = weak.lock();
            if (!self || self->phase_ != DictationPhase::preparing || task->isCancelled()) return;
            if (!unlocked) return self->fail(unlocked.error());
            self->startRecording(std::move(configuration));
        });
        return;
    }
    startRecording(std::move(configuration).value());
}

void AppDelegate::startRecording(EndpointConfiguration configuration) {
    auto token = env_.settings.token();
    if (!token) return fail(token.error());
    if (!token.value()) return fail(PlimError::missingToken());
    if (!env_.focus.requestAccessibilityTrust()) return fail(AccessibilityError::notTrusted);
    auto target = env_.focus.capture();
    if (!target) return fail(target.error());

    const auto fileURL = env_.temporaryDirectory / ("plim-" + Uuid::random().uuidString() + ".m4a");
    // The session is stored before the recorder starts so that a failed start still finds
    // the file to delete.
    session_ = DictationSession{Uuid::random(), std::move(target).value(), fileURL,
                                std::move(configuration), std::move(*token.value())};
    auto started = env_.recorder.start(fileURL);
    if (!started) return fail(started.error());

    recordingHUD().show();
    preparationTask_.reset();
    recordingStartedAt_ = env_.loop.now();
    transition(DictationPhase::recording);
    scheduleTimeout(session_->id);
}

DictationHUD& AppDelegate::recordingHUD() {
    if (!recordingHUD_) {
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        recordingHUD_ = env_.makeHUD(
            [weak]() -> double {
                auto self = weak.lock();
                return self ? self->env_.recorder.meterLevel() : 0.0;
            },
            [weak] {
                if (auto self = weak.lock()) self->stopDictation();
            });
    }
    return *recordingHUD_;
}

void AppDelegate::cancelPreparation() {
    cancelAndClear(preparationTask_);
    cleanupSession();
    transition(DictationPhase::idle);
}

void AppDelegate::cancelDictation() {
    if (phase_ == DictationPhase::preparing) {
        cancelPreparation();
    } else if (phase_ == DictationPhase::recording) {
        cleanupSession();
        transition(DictationPhase::idle);
    }
}

void AppDelegate::stopDictation() {
    if (phase_ != DictationPhase::recording || !session_) return;
    const DictationSession copy = *session_;
    if (recordingHUD_) recordingHUD_->hide();
    cancelAndClear(timeoutTask_);
    env_.recorder.stop();
    recordedLength_ = env_.loop.now() - recordingStartedAt_;
    transition(DictationPhase::transcribing);
    upload(copy);
}

void AppDelegate::upload(const DictationSession& copy) {
    auto task = std::make_shared<Task>();
    transcriptionTask_ = task;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The completion holds only the session's id: the session itself (and the focus target in
    // it) stays on the main thread.
    env_.transcriber.transcribe(copy.fileURL, copy.configuration, copy.token, task->token(),
                                [weak, id = copy.id](Result<std::string, Error> outcome) {
                                    auto self = weak.lock();
                                    if (!self || !self->session_ || self->session_->id != id)
                                        return;
                                    self->transcriptionTask_.reset();
                                    if (outcome) {
                                        self->finish(outcome.value());
                                    } else {
                                        self->fail(outcome.error());
                                    }
                                });
}

// The input went away mid-recording: nothing more will be heard, and what was heard is cut
// short, so the dictation ends as a failed recording rather than waiting for a stop that
// would upload a truncated file.
void AppDelegate::recordingInterrupted(const RecorderError& error) {
    if (phase_ != DictationPhase::recording || !session_) return;
    fail(error);
}

void AppDelegate::finish(const std::string& transcript) {
    const FocusTarget target = session_->target;
    const std::optional<KeptRecording> retried = retrying_;
    cleanupSession();
    if (retried) env_.keptRecordings.remove(*retried);
    lastTranscript_ = transcript;
    // The field a retried dictation started in is long gone: its transcript is only copied.
    if (retried || !env_.settings.autoInsert()) {
        env_.focus.copy(transcript);
        message_ = transcriptCopiedMessage;
        transition(DictationPhase::done);
        scheduleReset();
        return;
    }
    // The outcome may come a moment later, once the field shows the pasted text; the phase
    // stays transcribing until then, so nothing else starts meanwhile.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.focus.insert(transcript, target, [weak](InjectionResult result) {
        auto self = weak.lock();
        if (!self || self->phase_ != DictationPhase::transcribing) return;
        if (result.kind == InjectionResult::Case::copied) {
            self->message_ = result.reason;
            self->transition(DictationPhase::error);
        } else {
            self->message_.clear();
            self->transition(DictationPhase::done);
        }
        self->scheduleReset();
    });
}

void AppDelegate::fail(const Error& error) {
    message_ = describe(error);
    // A retried recording stays kept whatever the failure; a new one is kept only after an
    // upload that failed for a reason that may pass.
    const bool kept = retrying_ || (session_ && phase_ == DictationPhase::transcribing &&
                                    retryMayFix(error) && keepRecording(message_));
    if (kept) message_ += recordingKeptNote;
    cleanupSession();
    if (phase_ != DictationPhase::error) transition(DictationPhase::error);
    scheduleReset();
}

void AppDelegate::scheduleTimeout(const Uuid& id) {
    auto task = std::make_shared<Task>();
    timeoutTask_ = task;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    sleep(env_.loop, recordingLimit, task->token(), [weak, task, id] {
        if (task->isCancelled()) return;
        auto self = weak.lock();
        if (!self || !self->session_ || self->session_->id != id) return;
        self->stopDictation();
    });
}

void AppDelegate::scheduleReset() {
    if (resetTask_) resetTask_->cancel();
    auto task = std::make_shared<Task>();
    resetTask_ = task;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    sleep(env_.loop, resetDelay, task->token(), [weak, task] {
        auto self = weak.lock();
        if (task->isCancelled() || !self) return;
        if (self->phase_ != DictationPhase::done && self->phase_ != DictationPhase::error) return;
        self->message_.clear();
        self->transition(DictationPhase::idle);
    });
}

void AppDelegate::cleanupSession() {
    if (recordingHUD_) recordingHUD_->hide();
    cancelAndClear(preparationTask_);
    cancelAndClear(transcriptionTask_);
    cancelAndClear(timeoutTask_);
    env_.recorder.stop();
    if (session_ && !retrying_) {
        std::error_code ignored;  // a file that was never created, or was kept, is no failure
        std::filesystem::remove(session_->fileURL, ignored);
    }
    session_.reset();
    retrying_.reset();
}

}  // namespace plim
