#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppEnvironment.hpp"
#include "app/DictationOutcomes.hpp"
#include "app/DictationPhase.hpp"
#include "app/DictationSession.hpp"
#include "platform/Task.hpp"

namespace plim {

// Carries one dictation from the click that starts it to its outcome: the phase, the session
// in flight, its tasks, the recording limit and the return to rest. Every member runs on the
// main thread; tasks hold the controller weakly.
class DictationController : public std::enable_shared_from_this<DictationController> {
public:
    static constexpr Clock::duration recordingLimit = std::chrono::seconds(600);
    static constexpr Clock::duration resetDelay = std::chrono::seconds(2);

    // `outcomes` lives as long as the controller.
    static std::shared_ptr<DictationController> create(AppEnvironment environment,
                                                       DictationOutcomes& outcomes);

    // True when the microphone may be used; asks the user while the platform has no answer.
    // The answer comes on the main thread, never inside this call.
    void microphoneAllowed(std::function<void(bool)> answer);

    // A start (from idle) and a stop (while recording); each does nothing in another phase.
    void startDictation();
    void stopDictation();
    // What a left click on the status item does, in every phase.
    void toggleDictation();
    // While preparing or recording: ends the dictation without an upload and deletes the
    // recording; back to idle, no error. Nothing in the other phases.
    void cancelDictation();
    // Uploads a recording made earlier again, with the current settings, and only copies its
    // transcript: the field it began in is long gone. The file is not the controller's: it is
    // never deleted here. Only at rest (see atRest()).
    void transcribeAgain(const std::filesystem::path& file);
    // Idle, or an outcome on show: nothing is under way.
    bool atRest() const;
    // The end of the session from outside: a recording being made or uploaded is finished and
    // handed to the outcomes' keeping, then everything is cleaned up.
    void endSession();
    // Hides the panel, cancels the tasks (and the wait for an insertion's outcome), stops the
    // recorder, deletes the recording and drops the session; neither phase nor message change.
    void cleanupSession();

    // Told after every change of phase.
    void onPhaseChange(std::function<void(DictationPhase)> watcher) {
        phaseWatcher_ = std::move(watcher);
    }

    // Told, besides the outcome on show, when a dictation fails on what the user configured.
    void onConfigurationError(std::function<void(const std::string&)> watcher) {
        configurationWatcher_ = std::move(watcher);
    }

    // Told, besides the outcome on show, when a dictation ends in an error that is not about
    // the configuration (a transcript copied instead of inserted, a failure).
    void onUnfinishedOutcome(std::function<void(const std::string&)> watcher) {
        unfinishedWatcher_ = std::move(watcher);
    }

    DictationPhase phase() const { return phase_; }
    const std::string& message() const { return message_; }
    const std::optional<DictationSession>& session() const { return session_; }
    bool microphonePermissionDenied() const { return microphonePermissionDenied_; }
    const TaskRef& preparationTask() const { return preparationTask_; }
    const TaskRef& transcriptionTask() const { return transcriptionTask_; }
    const TaskRef& timeoutTask() const { return timeoutTask_; }
    const TaskRef& resetTask() const { return resetTask_; }
    bool hasRecordingHUD() const { return recordingHUD_ != nullptr; }

private:
    DictationController(AppEnvironment environment, DictationOutcomes& outcomes);

    void transition(DictationPhase next);
    // Leaves the outcome on show, if any, for a new start.
    void clearOutcome();
    void cancelPreparation();
    void prepareAndRecord(const TaskRef& task);
    void continuePreparation(const TaskRef& task, bool allowed);
    // Whether `task` is the preparation under way, not cancelled meanwhile.
    bool stillPreparing(const TaskRef& task) const;
    void readToken(const TaskRef& task, EndpointConfiguration configuration);
    // The preparation after the waits: accessibility, focus, file, session, recorder.
    void startRecording(EndpointConfiguration configuration, std::string token);
    void upload(const DictationSession& session);
    void recordingInterrupted(const RecorderError& error);
    void finish(const std::string& transcript);
    // Nobody spoke: the recording goes as a cancelled one does and the outcome says so.
    void nothingSaid(const char* sentence);
    void fail(const Error& error);
    void scheduleTimeout(const Uuid& id);
    void scheduleReset();
    DictationHUD& recordingHUD();

    AppEnvironment env_;
    DictationOutcomes& outcomes_;
    std::unique_ptr<DictationHUD> recordingHUD_;
    DictationPhase phase_ = DictationPhase::idle;
    std::optional<DictationSession> session_;
    TaskRef preparationTask_;
    TaskRef transcriptionTask_;
    TaskRef timeoutTask_;
    TaskRef resetTask_;
    // The wait for the outcome of a transcript's insertion.
    TaskRef insertionTask_;
    std::string message_;
    bool microphonePermissionDenied_ = false;
    // The recording made earlier that the session in flight uploads again.
    std::optional<std::filesystem::path> earlierRecording_;
    // The file the microphone was opened for while the dictation prepares.
    std::optional<std::filesystem::path> preparedFile_;
    // The settings as read when the dictation was asked for, before it was shown: read once.
    std::optional<Result<EndpointConfiguration, PlimError>> checkedConfiguration_;
    void openMicrophone();
    void closeMicrophone();
    // Why the recording being transcribed ended early, said with its outcome.
    std::optional<std::string> interruption_;
    // What the recording being transcribed held; none for a kept one or a recorder that
    // cannot tell.
    std::optional<SpeechHeard> heard_;
    Clock::time_point recordingStartedAt_{};
    Clock::duration recordedLength_{};
    std::function<void(DictationPhase)> phaseWatcher_;
    std::function<void(const std::string&)> configurationWatcher_;
    std::function<void(const std::string&)> unfinishedWatcher_;
};

}  // namespace plim
