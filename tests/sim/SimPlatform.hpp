#pragma once

// Scriptable stand-ins for every platform port and service seam the dictation controller
// uses. Each records what was asked of it in one shared call log, so a test can check the
// order of operations across services.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AppDelegate.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimRecordingStore.hpp"
#include "sim/SimSentences.hpp"

namespace plim::sim {

using CallLog = std::vector<std::string>;

class SimApplication final : public Application {
public:
    explicit SimApplication(CallLog& log) : log_(log) {}
    void beep() override {
        log_.push_back("beep");
        ++beeps;
    }
    void openMicrophonePrivacySettings() override { log_.push_back("openMicrophoneSettings"); }
    void terminate() override {
        log_.push_back("terminate");
        terminated = true;
    }

    int beeps = 0;
    bool terminated = false;

private:
    CallLog& log_;
};

class SimStatusItem final : public StatusItem {
public:
    bool hasButton() const override { return buttonPresent; }
    void setImage(const std::string& name, const std::string& description) override {
        symbolName = name;
        accessibilityDescription = description;
    }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setAction(std::function<void(ClickKind)> a) override { action = std::move(a); }
    double buttonHeight() const override { return 22; }
    void popUpMenu(std::vector<MenuItem> items, double, double y) override {
        menu = std::move(items);
        menuY = y;
        ++menusShown;
    }
    void setMenuSource(std::function<std::vector<MenuItem>()> currentItems) override {
        menuSource = std::move(currentItems);
    }
    void menuMayHaveChanged() override { ++menuChanges; }

    // The menu's titles in order, "-" for a separator.
    std::vector<std::string> menuTitles() const;
    // The titles of the menu the item would publish now.
    std::vector<std::string> publishedTitles() const;
    // Runs the action of the menu item with this title.
    void choose(const std::string& title) const;

    bool buttonPresent = true;
    std::string symbolName;
    std::string accessibilityDescription;
    std::string toolTip;
    std::function<void(ClickKind)> action;
    std::vector<MenuItem> menu;
    double menuY = 0;
    int menusShown = 0;
    std::function<std::vector<MenuItem>()> menuSource;
    int menuChanges = 0;
};

class SimMicrophone final : public MicrophonePermission {
public:
    explicit SimMicrophone(CallLog& log) : log_(log) {}
    RecordPermission recordPermission() override { return permission; }
    void requestRecordPermission(std::function<void(bool)> answer) override {
        log_.push_back("requestRecordPermission");
        pending.push_back(std::move(answer));
    }
    std::string deniedGuidance() const override { return microphoneGuidance; }
    // Delivers the user's answer to the oldest open prompt, from another thread as the
    // platform may.
    void answer(bool granted);

    RecordPermission permission = RecordPermission::granted;
    std::vector<std::function<void(bool)>> pending;

private:
    CallLog& log_;
};

class SimRecorder final : public DictationRecorder {
public:
    explicit SimRecorder(CallLog& log) : log_(log) {}
    // Opens the microphone as the real recorder does: its file appears at once.
    void prepare(const std::filesystem::path& fileURL) override;
    Status<RecorderError> start(const std::filesystem::path& fileURL) override;
    Status<RecorderError> stop() override;
    double meterLevel() override { return recording ? level : 0.0; }
    std::optional<SpeechHeard> heardSpeech() const override { return heard; }
    void setInterruptionHandler(std::function<void(RecorderError)> handler) override {
        interrupted_ = std::move(handler);
    }
    // The input goes away mid-recording, as the real recorder reports it on the main thread:
    // the file holds what was heard.
    void interrupt(const std::string& reason);

    // When set, the next start fails with this error (after leaving a file, when
    // leavesFileOnFailure is set).
    std::optional<RecorderError> failNextStart;
    bool leavesFileOnFailure = false;
    // When set, the next stop of a recording cannot finish its file: the file goes and the stop
    // reports this error.
    std::optional<RecorderError> failNextStop;
    bool recording = false;
    // The file of a microphone opened for a recording not begun yet.
    std::optional<std::filesystem::path> prepared;
    double level = 0.5;
    // What every recording is said to have held; none: the recorder cannot tell.
    std::optional<SpeechHeard> heard;
    std::filesystem::path lastFile;
    int starts = 0;

private:
    CallLog& log_;
    std::function<void(RecorderError)> interrupted_;
};

class SimSettings final : public DictationSettings {
public:
    SimSettings(CallLog& log, MainLoop& loop) : log_(log), loop_(loop) {}
    Result<EndpointConfiguration, PlimError> configuration() override {
        log_.push_back("configuration");
        return configurationResult;
    }
    // Answers as the secret store does: on a later turn, or `tokenDelay` later, with the
    // result as it stands then.
    void token(std::stop_token stop, TokenAnswer answer) override;
    bool autoInsert() const override { return autoInsertValue; }
    void tokenIsLocked(std::stop_token stop, std::function<void(bool)> answer) override;
    // A locked token exists; an unlocked one exists when the read finds it; a failed read
    // cannot tell.
    void tokenExists(std::stop_token stop,
                     std::function<void(std::optional<bool>)> answer) override;
    void unlockToken(std::function<void(Status<PlimError>)> answer) override {
        log_.push_back("unlockToken");
        unlockPrompts.push_back(std::move(answer));
    }
    // The user unlocks (no error) or dismisses the oldest open unlock prompt.
    void answerUnlock(std::optional<PlimError> dismissed = std::nullopt);

    std::vector<std::function<void(Status<PlimError>)>> unlockPrompts;
    bool tokenLocked = false;
    // How long the secret store takes to answer (a stopped keyring daemon: its D-Bus timeout).
    Clock::duration tokenDelay{};
    // The stop token each token read was given, in order.
    std::vector<std::stop_token> tokenReads;

    Result<EndpointConfiguration, PlimError> configurationResult{
        EndpointConfiguration{"https://api.example.test/v1", "gpt-transcribe"}};
    Result<std::optional<std::string>, PlimError> tokenResult{std::optional<std::string>("tok")};
    bool autoInsertValue = true;

private:
    void later(std::function<void()> work);

    CallLog& log_;
    MainLoop& loop_;
};

class SimFocus final : public DictationFocus {
public:
    explicit SimFocus(CallLog& log) : log_(log) {}
    bool requestAccessibilityTrust() override {
        log_.push_back("requestAccessibilityTrust");
        return trusted;
    }
    std::string notTrustedGuidance() override { return accessibilityGuidance; }
    Result<FocusTarget, AccessibilityError> capture() override {
        log_.push_back("capture");
        return captureResult;
    }
    void copy(const std::string& text) override {
        log_.push_back("copy");
        noteFiles();
        clipboard = text;
    }
    void insert(const std::string& text, const FocusTarget& target,
                InsertCompletion completion) override {
        log_.push_back("insert");
        noteFiles();
        inserted.push_back(text);
        insertedInto = target;
        if (insertResult.kind == InjectionResult::Case::copied) clipboard = text;
        if (deferInsertion) {
            pendingInsertion = std::move(completion);
            return;
        }
        completion(insertResult);
    }
    // Tells a deferred insertion's outcome, as a watched paste does later.
    void completeInsertion() {
        auto completion = std::move(pendingInsertion);
        pendingInsertion = nullptr;
        if (completion) completion(insertResult);
    }

    bool trusted = true;
    Result<FocusTarget, AccessibilityError> captureResult{FocusTarget{4242, nullptr, nullptr}};
    InjectionResult insertResult = InjectionResult::inserted();
    bool deferInsertion = false;
    InsertCompletion pendingInsertion;
    std::optional<std::string> clipboard;
    std::vector<std::string> inserted;
    std::optional<FocusTarget> insertedInto;
    // The files on disk, asked each time a transcript is used, and what it answered then.
    std::function<std::vector<std::filesystem::path>()> files;
    std::vector<std::vector<std::filesystem::path>> filesWhenUsed;

private:
    void noteFiles() {
        if (files) filesWhenUsed.push_back(files());
    }

    CallLog& log_;
};

class SimTranscriber final : public DictationTranscriber {
public:
    explicit SimTranscriber(CallLog& log, MainLoop& loop) : log_(log), loop_(loop) {}

    struct Call {
        std::filesystem::path fileURL;
        EndpointConfiguration configuration;
        std::string token;
        std::stop_token stop;
        Completion done;
        bool fileExisted = false;
    };

    void transcribe(const std::filesystem::path& fileURL,
                    const EndpointConfiguration& configuration, const std::string& token,
                    std::stop_token stop, Completion done) override;

    // Hands call `index` its outcome; the completion runs on the next turn of the loop.
    void complete(std::size_t index, Result<std::string, Error> outcome);

    std::vector<Call> calls;

private:
    CallLog& log_;
    MainLoop& loop_;
};

struct SimHUDState {
    int created = 0;
    int shows = 0;
    int hides = 0;
    bool visible = false;
    std::function<double()> level;
    std::function<void()> onStop;
};

class SimSettingsWindow final : public SettingsWindowHandle {
public:
    explicit SimSettingsWindow(int n) : number(n) {}
    void showNotice(const std::string& text) override { notice = text; }
    int number;
    std::string notice;
};

// Every stand-in, wired to one virtual-clock loop, and the delegate built on them.
class SimPlatform {
public:
    SimPlatform();
    ~SimPlatform();

    AppEnvironment environment();
    std::shared_ptr<AppDelegate> makeDelegate();
    // A launched delegate over these stand-ins but other settings (a real store, say).
    std::shared_ptr<AppDelegate> makeDelegate(DictationSettings& otherSettings);

    // The files left in the temporary directory.
    std::vector<std::filesystem::path> temporaryFiles() const;

    CallLog log;
    SimMainLoop loop;
    SimApplication application{log};
    SimStatusItem statusItem;
    SimMicrophone microphone{log};
    SimRecorder recorder{log};
    SimSettings settings{log, loop};
    SimFocus focus{log};
    SimTranscriber transcriber{log, loop};
    std::shared_ptr<SimHUDState> hud = std::make_shared<SimHUDState>();
    int settingsWindowsOpened = 0;
    std::filesystem::path temporaryDirectory;
    SimRecordingStore keptRecordings;
};

}  // namespace plim::sim
