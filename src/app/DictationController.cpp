#include "app/DictationController.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/KeptRecordings.hpp"
#include "transcription/InventedPhrases.hpp"

namespace plim {

namespace {

constexpr const char* transcriptCopiedMessage = "Transcript copied.";
constexpr const char* insertedAfterInterruption = "What was heard until then was inserted.";
// Nobody spoke: said at the stop, before any upload, or when the reply was only what a model
// invents for silence.
constexpr const char* nothingHeardMessage = "No speech was heard; nothing was sent.";
constexpr const char* nothingInsertedMessage = "No speech was heard; nothing was inserted.";

// An outcome's sentence, after the word on why the recording ended early, if it did.
std::string afterNote(const std::optional<std::string>& note, const std::string& sentence) {
    return note ? *note + " " + sentence : sentence;
}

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

std::shared_ptr<DictationController> DictationController::create(AppEnvironment environment,
                                                                 DictationOutcomes& outcomes) {
    std::shared_ptr<DictationController> controller(
        new DictationController(std::move(environment), outcomes));
    std::weak_ptr<DictationController> weak = controller;
    controller->env_.recorder.setInterruptionHandler([weak](RecorderError error) {
        if (auto self = weak.lock()) self->recordingInterrupted(error);
    });
    return controller;
}

DictationController::DictationController(AppEnvironment environment, DictationOutcomes& outcomes)
    : env_(std::move(environment)), outcomes_(outcomes) {
    if (env_.temporaryDirectory.empty()) env_.temporaryDirectory = defaultTemporaryDirectory();
}

void DictationController::microphoneAllowed(std::function<void(bool)> answer) {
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

void DictationController::transition(DictationPhase next) {
    if (!canTransition(phase_, next)) return;
    phase_ = next;
    if (phaseWatcher_) phaseWatcher_(phase_);
}

bool DictationController::atRest() const {
    return phase_ == DictationPhase::idle || phase_ == DictationPhase::done ||
           phase_ == DictationPhase::error;
}

void DictationController::clearOutcome() {
    if (resetTask_) resetTask_->cancel();
    message_.clear();
}

void DictationController::toggleDictation() {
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

// ---- preparation

void DictationController::startDictation() {
    if (phase_ != DictationPhase::idle) return;
    clearOutcome();
    microphonePermissionDenied_ = false;
    // Showing the new phase (the icon, the bus's signals) takes a few milliseconds in which the
    // user is already speaking: when the checks that come first can only pass, the microphone
    // opens before it.
    checkedConfiguration_.reset();
    if (env_.microphone.recordPermission() == RecordPermission::granted) {
        checkedConfiguration_ = env_.settings.configuration();
        if (*checkedConfiguration_) openMicrophone();
    }
    transition(DictationPhase::preparing);
    auto task = std::make_shared<Task>();
    preparationTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
    env_.loop.post([weak, task] {
        if (auto self = weak.lock()) self->prepareAndRecord(task);
    });
}

void DictationController::prepareAndRecord(const TaskRef& task) {
    std::weak_ptr<DictationController> weak = weak_from_this();
    microphoneAllowed([weak, task](bool allowed) {
        if (auto self = weak.lock()) self->continuePreparation(task, allowed);
    });
}

void DictationController::continuePreparation(const TaskRef& task, bool allowed) {
    // The permission wait is over. A cancel (or a cancel and a new start) that happened while the
    // user was answering is honoured here.
    if (phase_ != DictationPhase::preparing || task->isCancelled()) return;
    if (!allowed) {
        microphonePermissionDenied_ = true;
        fail(RecorderError::permissionDenied(env_.microphone.deniedGuidance()));
        return;
    }
    auto configuration = checkedConfiguration_ ? *std::exchange(checkedConfiguration_, std::nullopt)
                                               : env_.settings.configuration();
    if (!configuration) return fail(configuration.error());
    if (!preparedFile_) openMicrophone();
    // The secret store answers later, and its unlock prompt is a wait of its own. Neither may
    // hold the main thread: the status item, the control commands and the signals are served
    // meanwhile, and a cancel (or a cancel and a new start) is honoured when the answer comes.
    std::weak_ptr<DictationController> weak = weak_from_this();
    env_.settings.tokenIsLocked(
        task->token(),
        [weak, task, configuration = std::move(configuration).value()](bool locked) mutable {
            auto self = weak.lock();
            if (!self || !self->stillPreparing(task)) return;
            if (!locked) return self->readToken(task, std::move(configuration));
            // Nobody dictates while typing a keyring password: the microphone closes for the
            // prompt and opens again once it is answered.
            self->closeMicrophone();
            // The prompt stays the user's to answer; a cancelled dictation drops its answer.
            self->env_.settings.unlockToken([weak, task, configuration = std::move(configuration)](
                                                Status<PlimError> unlocked) mutable {
                auto controller = weak.lock();
                if (!controller || !controller->stillPreparing(task)) return;
                if (!unlocked) return controller->fail(unlocked.error());
                controller->openMicrophone();
                controller->readToken(task, std::move(configuration));
            });
        });
}

// The microphone opens before the keyring and the focus are asked: the user speaks from the
// moment they asked, and those waits would cut off their first word. A dictation that ends
// before its recording begins drops what was heard with the file.
void DictationController::openMicrophone() {
    preparedFile_ = env_.temporaryDirectory / ("plim-" + Uuid::random().uuidString() + ".m4a");
    env_.recorder.prepare(*preparedFile_);
}

void DictationController::closeMicrophone() {
    if (!std::exchange(preparedFile_, std::nullopt)) return;
    static_cast<void>(env_.recorder.stop());
}

bool DictationController::stillPreparing(const TaskRef& task) const {
    return phase_ == DictationPhase::preparing && !task->isCancelled();
}

void DictationController::readToken(const TaskRef& task, EndpointConfiguration configuration) {
    std::weak_ptr<DictationController> weak = weak_from_this();
    env_.settings.token(
        task->token(), [weak, task, configuration = std::move(configuration)](
                           Result<std::optional<std::string>, PlimError> token) mutable {
            auto self = weak.lock();
            if (!self || !self->stillPreparing(task)) return;
            if (!token) return self->fail(token.error());
            if (!token.value()) return self->fail(PlimError::missingToken());
            self->startRecording(std::move(configuration), std::move(*token.value()));
        });
}

void DictationController::startRecording(EndpointConfiguration configuration, std::string token) {
    if (!env_.focus.requestAccessibilityTrust()) {
        return fail(AccessibilityError::notTrusted(env_.focus.notTrustedGuidance()));
    }
    auto target = env_.focus.capture();
    if (!target) return fail(target.error());

    const auto fileURL =
        preparedFile_ ? *std::exchange(preparedFile_, std::nullopt)
                      : env_.temporaryDirectory / ("plim-" + Uuid::random().uuidString() + ".m4a");
    // The session is stored before the recorder starts so that a failed start still finds
    // the file to delete.
    session_ = DictationSession{Uuid::random(), std::move(target).value(), fileURL,
                                std::move(configuration), std::move(token)};
    heard_.reset();
    auto started = env_.recorder.start(fileURL);
    if (!started) return fail(started.error());

    recordingHUD().show();
    preparationTask_.reset();
    recordingStartedAt_ = env_.loop.now();
    transition(DictationPhase::recording);
    scheduleTimeout(session_->id);
}

DictationHUD& DictationController::recordingHUD() {
    if (!recordingHUD_) {
        std::weak_ptr<DictationController> weak = weak_from_this();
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

void DictationController::cancelPreparation() {
    cancelAndClear(preparationTask_);
    cleanupSession();
    transition(DictationPhase::idle);
}

void DictationController::cancelDictation() {
    if (phase_ == DictationPhase::preparing) {
        cancelPreparation();
    } else if (phase_ == DictationPhase::recording) {
        cleanupSession();
        transition(DictationPhase::idle);
    }
}

// ---- recording and upload

void DictationController::stopDictation() {
    if (phase_ != DictationPhase::recording || !session_) return;
    const DictationSession copy = *session_;
    if (recordingHUD_) recordingHUD_->hide();
    cancelAndClear(timeoutTask_);
    auto finished = env_.recorder.stop();
    recordedLength_ = env_.loop.now() - recordingStartedAt_;
    // The file could not be finished: its reason, rather than an upload of nothing.
    if (!finished) return fail(finished.error());
    // The detector decided while the recording went on; nobody spoke, nothing to send.
    heard_ = env_.recorder.heardSpeech();
    if (heard_ && !heard_->anySpeech()) return nothingSaid(nothingHeardMessage);
    transition(DictationPhase::transcribing);
    upload(copy);
}

void DictationController::transcribeAgain(const std::filesystem::path& file) {
    if (!atRest()) return;
    clearOutcome();
    // Only idle leads to transcribing; an outcome still on show gives way at once.
    if (phase_ != DictationPhase::idle) transition(DictationPhase::idle);
    transition(DictationPhase::transcribing);
    earlierRecording_ = file;
    heard_.reset();
    // The current settings: the ones in force when it was recorded may be what failed.
    auto configuration = env_.settings.configuration();
    if (!configuration) return fail(configuration.error());
    // The token read is the first wait of the upload: a quit meanwhile cancels it.
    auto task = std::make_shared<Task>();
    transcriptionTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
    env_.settings.token(
        task->token(), [weak, task, file, configuration = std::move(configuration).value()](
                           Result<std::optional<std::string>, PlimError> token) mutable {
            auto self = weak.lock();
            if (!self || task->isCancelled() || self->transcriptionTask_ != task) return;
            self->transcriptionTask_.reset();
            if (!token) return self->fail(token.error());
            if (!token.value()) return self->fail(PlimError::missingToken());
            self->session_ = DictationSession{Uuid::random(), FocusTarget{}, file,
                                              std::move(configuration), std::move(*token.value())};
            self->upload(*self->session_);
        });
}

void DictationController::upload(const DictationSession& copy) {
    auto task = std::make_shared<Task>();
    transcriptionTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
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

// The input went away mid-recording (a headset that dropped): nothing more will be heard, but
// the recorder has finished the file with what was, and that goes where the dictation was
// heading, as after a stop. Kept for a retry instead, it could only be copied later, while the
// field it was meant for is still there now. The outcome says why the recording ended early.
// Any other report means there is no file: the dictation fails with it.
void DictationController::recordingInterrupted(const RecorderError& error) {
    if (phase_ != DictationPhase::recording || !session_) return;
    if (error.kind() != RecorderError::Case::interrupted) return fail(error);
    interruption_ = error.errorDescription();
    stopDictation();
}

// ---- outcomes

void DictationController::finish(const std::string& transcript) {
    // A phrase models answer silence and noise with, from a recording that held hardly any
    // speech, is the model's and not the user's.
    if (heard_ && heard_->speech < InventedPhrases::mostSpeech &&
        InventedPhrases::isInvented(transcript))
        return nothingSaid(nothingInsertedMessage);
    const FocusTarget target = session_->target;
    const std::filesystem::path file = session_->fileURL;
    const bool again = earlierRecording_.has_value();
    const auto cutShort = std::exchange(interruption_, std::nullopt);
    cleanupSession();
    outcomes_.transcribed(file, transcript);
    if (again || !env_.settings.autoInsert()) {
        env_.focus.copy(transcript);
        message_ = afterNote(cutShort, transcriptCopiedMessage);
        transition(DictationPhase::done);
        scheduleReset();
        return;
    }
    // The outcome may come a moment later, once the field shows the pasted text; the phase
    // stays transcribing until then, so nothing else starts meanwhile. Quit and the end of
    // the session cancel the wait: an outcome after them changes nothing.
    auto task = std::make_shared<Task>();
    insertionTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
    env_.focus.insert(transcript, target, [weak, task, cutShort](InjectionResult result) {
        auto self = weak.lock();
        if (!self || task->isCancelled() || self->phase_ != DictationPhase::transcribing) return;
        self->insertionTask_.reset();
        if (result.kind == InjectionResult::Case::copied) {
            self->message_ = afterNote(cutShort, result.reason);
            self->transition(DictationPhase::error);
            if (self->unfinishedWatcher_) self->unfinishedWatcher_(self->message_);
        } else {
            self->message_ = cutShort ? afterNote(cutShort, insertedAfterInterruption) : "";
            self->transition(DictationPhase::done);
        }
        self->scheduleReset();
    });
}

void DictationController::nothingSaid(const char* sentence) {
    message_ = afterNote(std::exchange(interruption_, std::nullopt), sentence);
    cleanupSession();
    transition(DictationPhase::error);
    scheduleReset();
}

void DictationController::fail(const Error& error) {
    message_ = afterNote(std::exchange(interruption_, std::nullopt), describe(error));
    // Only an upload's failure may leave a recording worth keeping. A kept one whose retry
    // failed before its upload (the settings) was never tried: it stays kept.
    bool kept = earlierRecording_ && !session_;
    if (session_ && phase_ == DictationPhase::transcribing) {
        kept = outcomes_.keepFailed(session_->fileURL, error, recordedLength_);
    }
    if (kept) message_ += recordingKeptNote;
    cleanupSession();
    if (phase_ != DictationPhase::error) transition(DictationPhase::error);
    scheduleReset();
    if (isConfigurationError(error)) {
        if (configurationWatcher_) configurationWatcher_(message_);
    } else if (unfinishedWatcher_) {
        unfinishedWatcher_(message_);
    }
}

void DictationController::endSession() {
    if (!session_ || earlierRecording_) return;
    if (phase_ != DictationPhase::recording && phase_ != DictationPhase::transcribing) return;
    if (phase_ == DictationPhase::recording)
        recordedLength_ = env_.loop.now() - recordingStartedAt_;
    // Stopped first so that the file is complete before it moves; one that could not be
    // finished is gone, with nothing to keep.
    cancelAndClear(transcriptionTask_);
    if (!env_.recorder.stop()) return;
    outcomes_.keepUnfinished(session_->fileURL, recordedLength_);
}

// ---- timers and clean-up

void DictationController::scheduleTimeout(const Uuid& id) {
    auto task = std::make_shared<Task>();
    timeoutTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
    sleep(env_.loop, recordingLimit, task->token(), [weak, task, id] {
        if (task->isCancelled()) return;
        auto self = weak.lock();
        if (!self || !self->session_ || self->session_->id != id) return;
        self->stopDictation();
    });
}

void DictationController::scheduleReset() {
    if (resetTask_) resetTask_->cancel();
    auto task = std::make_shared<Task>();
    resetTask_ = task;
    std::weak_ptr<DictationController> weak = weak_from_this();
    sleep(env_.loop, resetDelay, task->token(), [weak, task] {
        auto self = weak.lock();
        if (task->isCancelled() || !self) return;
        if (self->phase_ != DictationPhase::done && self->phase_ != DictationPhase::error) return;
        self->message_.clear();
        self->transition(DictationPhase::idle);
    });
}

void DictationController::cleanupSession() {
    if (recordingHUD_) recordingHUD_->hide();
    cancelAndClear(preparationTask_);
    cancelAndClear(transcriptionTask_);
    cancelAndClear(timeoutTask_);
    cancelAndClear(insertionTask_);
    // A file that could not be finished is no loss here: the recording is deleted anyway. A
    // microphone opened for a recording that never began is closed with it.
    static_cast<void>(env_.recorder.stop());
    preparedFile_.reset();
    interruption_.reset();
    if (session_ && !earlierRecording_) {
        std::error_code ignored;  // a file that was never created, or was kept, is no failure
        std::filesystem::remove(session_->fileURL, ignored);
    }
    session_.reset();
    earlierRecording_.reset();
}

}  // namespace plim
