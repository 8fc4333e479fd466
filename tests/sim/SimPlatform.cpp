/*
 * Implements the scripted platform pieces that need more than a header line: menu lookups,
 * microphone and unlock prompts answered on demand, settings and transcriber answers delivered
 * through the main loop, a recorder that creates and deletes real files, and the platform object
 * that owns them all. Every piece appends to the one call log held by SimPlatform, so a test can
 * check the order of calls across services. Answers the real platform gives asynchronously are
 * posted or scheduled on the SimMainLoop, so none arrives until the test turns the loop.
 * SimPlatform creates a unique temporary directory on construction, hands every piece to
 * AppEnvironment, and removes that directory and the kept-recordings folder on destruction.
 */
#include "sim/SimPlatform.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace plim::sim {

namespace {

// Separators become "-" so a test can compare a menu with a flat list, e.g. {item "Start",
// separator, item "Quit"} gives {"Start", "-", "Quit"}.
std::vector<std::string> titlesOf(const std::vector<MenuItem>& menu) {
    std::vector<std::string> titles;
    for (const auto& item : menu) {
        titles.push_back(item.kind == MenuItem::Kind::separator ? "-" : item.title);
    }
    return titles;
}

}  // namespace

std::vector<std::string> SimStatusItem::menuTitles() const {
    return titlesOf(menu);
}

// Calls the published source each time, so the titles reflect state now rather than the last
// popped-up menu; throws when no source was ever set.
std::vector<std::string> SimStatusItem::publishedTitles() const {
    if (!menuSource) throw std::logic_error("no menu published");
    return titlesOf(menuSource());
}

// The first entry of kind item with this title and an action runs; separators and items without an
// action are skipped, and no match throws so the test fails loudly.
void SimStatusItem::choose(const std::string& title) const {
    for (const auto& item : menu) {
        if (item.kind == MenuItem::Kind::item && item.title == title && item.action) {
            item.action();
            return;
        }
    }
    throw std::logic_error("no menu item titled " + title);
}

// Prompts are answered oldest first. The callback runs on a new thread and join waits for it, so
// the answer arrives off the calling thread yet has finished before answer returns.
void SimMicrophone::answer(bool granted) {
    if (pending.empty()) throw std::logic_error("no permission prompt is open");
    auto deliver = std::move(pending.front());
    pending.erase(pending.begin());
    std::thread([deliver, granted] { deliver(granted); }).join();
}

// A zero delay posts the work for the next loop turn; otherwise it waits tokenDelay on the loop's
// clock. Either way the answer never arrives inside the call that asked for it.
void SimSettings::later(std::function<void()> work) {
    if (tokenDelay == Clock::duration::zero()) return loop_.post(std::move(work));
    loop_.schedule(tokenDelay, std::move(work));
}

// Each stop token is kept so a test can later check whether it was asked to stop. tokenResult is
// read inside the queued work, so changing it before the loop turns changes the answer.
void SimSettings::token(std::stop_token stop, TokenAnswer answer) {
    log_.push_back("token");
    tokenReads.push_back(stop);
    later([this, answer = std::move(answer)] { answer(tokenResult); });
}

void SimSettings::tokenIsLocked(std::stop_token /*stop*/, std::function<void(bool)> answer) {
    later([this, answer = std::move(answer)] { answer(tokenLocked); });
}

// Whichever case applies first decides: a locked token answers true without a read, a failed read
// answers nullopt, and otherwise the read's contents decide, e.g. a tokenResult holding nullopt
// answers false.
void SimSettings::tokenExists(std::stop_token /*stop*/,
                              std::function<void(std::optional<bool>)> answer) {
    later([this, answer = std::move(answer)] {
        if (tokenLocked) return answer(true);
        if (!tokenResult) return answer(std::nullopt);
        answer(tokenResult.value().has_value());
    });
}

// A dismissal passes its error and leaves tokenLocked as it was; unlocking clears tokenLocked
// before answering, so the callback already sees the token open.
void SimSettings::answerUnlock(std::optional<PlimError> dismissed) {
    if (unlockPrompts.empty()) throw std::logic_error("no unlock prompt is open");
    auto answer = std::move(unlockPrompts.front());
    unlockPrompts.erase(unlockPrompts.begin());
    if (dismissed) return answer(*dismissed);
    tokenLocked = false;
    answer(Ok{});
}

// A new prepare deletes the file of an earlier preparation that was never started, so at most one
// prepared file exists. Constructing the ofstream creates the empty file at once.
void SimRecorder::prepare(const std::filesystem::path& fileURL) {
    log_.push_back("recorder.prepare");
    if (prepared) {
        std::error_code ignored;
        std::filesystem::remove(*prepared, ignored);
    }
    std::ofstream created(fileURL);
    prepared = fileURL;
}

Status<RecorderError> SimRecorder::start(const std::filesystem::path& fileURL) {
    log_.push_back("recorder.start");
    ++starts;
    lastFile = fileURL;
    // The prepared file is deleted only when start goes to another path; starting on the prepared
    // path keeps it and appends to it.
    if (prepared && *prepared != fileURL) {
        std::error_code ignored;
        std::filesystem::remove(*prepared, ignored);
    }
    prepared.reset();
    // A scripted failure is consumed by a single start and leaves recording false; with
    // leavesFileOnFailure the file is left holding "partial" so tests can check cleanup.
    if (failNextStart) {
        auto error = *failNextStart;
        failNextStart.reset();
        if (leavesFileOnFailure) std::ofstream(fileURL) << "partial";
        return error;
    }
    std::ofstream(fileURL, std::ios::app) << "audio";
    recording = true;
    return Ok{};
}

// Does nothing unless recording, so a second interrupt, or one after stop, reports nothing; the
// file keeps what was written.
void SimRecorder::interrupt(const std::string& reason) {
    if (!recording) return;
    log_.push_back("recorder.interrupted");
    recording = false;
    if (interrupted_) interrupted_(RecorderError::interrupted(reason));
}

// Any prepared but unstarted file is deleted first. A scripted stop failure applies only to a stop
// that ends a recording; it is consumed and that recording's file deleted.
Status<RecorderError> SimRecorder::stop() {
    log_.push_back("recorder.stop");
    if (prepared) {
        std::error_code ignored;
        std::filesystem::remove(*std::exchange(prepared, std::nullopt), ignored);
    }
    const bool wasRecording = std::exchange(recording, false);
    if (!wasRecording || !failNextStop) return Ok{};
    const auto error = *std::exchange(failNextStop, std::nullopt);
    std::error_code ignored;
    std::filesystem::remove(lastFile, ignored);
    return error;
}

// Only records the call, with whether the file existed at that moment; nothing completes until a
// test calls complete.
void SimTranscriber::transcribe(const std::filesystem::path& fileURL,
                                const EndpointConfiguration& configuration,
                                const std::string& token, std::stop_token stop, Completion done) {
    log_.push_back("transcribe");
    calls.push_back(
        {fileURL, configuration, token, std::move(stop), std::move(done), exists(fileURL)});
}

// at throws for an index never recorded. The completion is copied out, so the same call can be
// completed again; it runs on the next loop turn.
void SimTranscriber::complete(std::size_t index, Result<std::string, Error> outcome) {
    auto done = calls.at(index).done;
    loop_.post([done, outcome = std::move(outcome)] { done(outcome); });
}

namespace {

// Show and hide are logged and counted in the shared state, which outlives the HUD so tests can
// read it after the app drops the HUD.
class SimHUD final : public DictationHUD {
public:
    explicit SimHUD(std::shared_ptr<SimHUDState> state, CallLog& log)
        : state_(std::move(state)), log_(log) {}
    void show() override {
        log_.push_back("hud.show");
        ++state_->shows;
        state_->visible = true;
    }
    void hide() override {
        log_.push_back("hud.hide");
        ++state_->hides;
        state_->visible = false;
    }

private:
    std::shared_ptr<SimHUDState> state_;
    CallLog& log_;
};

}  // namespace

SimPlatform::SimPlatform() {
    std::random_device random;
    temporaryDirectory = std::filesystem::temp_directory_path() /
                         ("plim-sim-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(temporaryDirectory);
    focus.files = [this] { return temporaryFiles(); };
    keptRecordings.folder = temporaryDirectory.string() + "-kept";
}

// Errors are ignored so the destructor cannot throw on a directory already gone.
SimPlatform::~SimPlatform() {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryDirectory, ignored);
    std::filesystem::remove_all(keptRecordings.folder, ignored);
}

// The HUD factory captures the shared state and a log pointer, but the settings-window factory
// captures this, so the platform must outlive the environment. Each new HUD replaces level and
// onStop, so tests drive the most recent one.
AppEnvironment SimPlatform::environment() {
    auto hudState = hud;
    CallLog* callLog = &log;
    return AppEnvironment{
        loop,
        application,
        statusItem,
        microphone,
        recorder,
        settings,
        focus,
        transcriber,
        [hudState, callLog](std::function<double()> level, std::function<void()> onStop) {
            ++hudState->created;
            hudState->level = std::move(level);
            hudState->onStop = std::move(onStop);
            return std::make_unique<SimHUD>(hudState, *callLog);
        },
        [this] { return std::make_shared<SimSettingsWindow>(++settingsWindowsOpened); },
        temporaryDirectory,
        keptRecordings,
    };
}

std::shared_ptr<AppDelegate> SimPlatform::makeDelegate() {
    auto delegate = AppDelegate::create(environment());
    delegate->applicationDidFinishLaunching();
    return delegate;
}

// Same wiring as environment(), with only the settings swapped.
std::shared_ptr<AppDelegate> SimPlatform::makeDelegate(DictationSettings& otherSettings) {
    AppEnvironment e = environment();
    auto delegate = AppDelegate::create(
        {e.loop, e.application, e.statusItem, e.microphone, e.recorder, otherSettings, e.focus,
         e.transcriber, e.makeHUD, e.makeSettingsWindow, e.temporaryDirectory, e.keptRecordings});
    delegate->applicationDidFinishLaunching();
    return delegate;
}

// The order follows directory_iterator, which the standard leaves unspecified.
std::vector<std::filesystem::path> SimPlatform::temporaryFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory)) {
        files.push_back(entry.path());
    }
    return files;
}

}  // namespace plim::sim
