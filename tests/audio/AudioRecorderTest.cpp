#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "audio/AudioRecorder.hpp"
#include "sim/SimCaptureDevice.hpp"
#include "sim/SimPlatform.hpp"

namespace plim {
namespace {

using Calls = std::vector<std::string>;

class Recorder : public ::testing::Test {
protected:
    // Starts a recording that succeeds and returns its device's record.
    std::shared_ptr<sim::SimCaptureDeviceRecord> startRecording(const char* file = "/tmp/a.m4a") {
        const auto before = devices.devices.size();
        EXPECT_TRUE(recorder.start(file).ok());
        EXPECT_EQ(devices.devices.size(), before + 1);
        return devices.devices.back();
    }

    sim::SimCaptureDeviceFactory devices;
    sim::SimMainLoop loop;
    AudioRecorder recorder{devices, loop};
};

TEST_F(Recorder, StartsEveryRecordingTheSameWay) {
    const RecordingFormat expected{0x61616320, 44100, 1, 64000, 96};
    EXPECT_EQ(AudioRecorder::settings(), expected);

    auto first = startRecording("/tmp/plim-1.m4a");
    EXPECT_EQ(first->file, "/tmp/plim-1.m4a");
    EXPECT_EQ(first->format, expected);
    EXPECT_EQ(first->calls, (Calls{"meteringOn", "prepare", "record"}));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop().ok());

    auto second = startRecording("/tmp/plim-2.m4a");
    EXPECT_EQ(second->format, expected);
    EXPECT_EQ(second->file, "/tmp/plim-2.m4a");
}

// The microphone opened ahead of the start is the recording the start begins, so what was heard
// in between is in its file; one that is never started goes, file and all; one lost before the
// start is opened afresh by it.
TEST_F(Recorder, APreparedRecordingIsTheOneStartedAndGoesWhenNeverStarted) {
    char folder[] = "/tmp/plim-prepared.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::filesystem::path dir(folder);
    const auto ahead = dir / "ahead.m4a";

    recorder.prepare(ahead);
    ASSERT_EQ(devices.devices.size(), 1u);
    const auto prepared = devices.devices.back();
    EXPECT_EQ(prepared->calls, (Calls{"meteringOn", "prepare", "record"})) << "not capturing yet";
    EXPECT_TRUE(recorder.start(ahead).ok());
    EXPECT_EQ(devices.devices.size(), 1u) << "the start opened the microphone a second time";
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(prepared->count("stop"), 1);

    const auto dropped = dir / "dropped.m4a";
    recorder.prepare(dropped);
    std::ofstream(dropped) << "heard";
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(devices.devices.back()->count("stop"), 1) << "the microphone stayed open";
    EXPECT_FALSE(std::filesystem::exists(dropped));
    EXPECT_FALSE(recorder.isRecording());

    const auto lost = dir / "lost.m4a";
    recorder.prepare(lost);
    devices.devices.back()->interrupt("the microphone was removed");
    loop.runUntilIdle();
    ASSERT_TRUE(recorder.start(lost).ok());
    EXPECT_EQ(devices.devices.size(), 4u) << "the start kept a microphone that was gone";
    EXPECT_TRUE(recorder.stop().ok());
    std::filesystem::remove_all(dir);
}

struct LevelCase {
    float power;
    double level;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.power << " dBFS shows " << c.level;
}

// "minus32_5dB", "nandB", "infdB": a row's power, in the characters a test name may have.
std::string powerName(float power) {
    std::ostringstream text;
    text << power;
    std::string name;
    for (const char c : text.str()) {
        if (c == '-') {
            name += "minus";
        } else if (c == '.') {
            name += '_';
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        }
    }
    return name + "dB";
}

class LevelTable : public Recorder, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTable, MapsAveragePowerOfChannelZeroToTheDisplayLevel) {
    devices.next.power = GetParam().power;
    auto device = startRecording();
    device->calls.clear();

    EXPECT_EQ(recorder.meterLevel(), GetParam().level);
    // Fresh readings each time, from channel 0.
    EXPECT_EQ(device->calls, (Calls{"updateMeters", "averagePower"}));
    EXPECT_EQ(device->channelsRead, std::vector<int>{0});
    EXPECT_EQ(AudioRecorder::level(GetParam().power), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Decibels, LevelTable,
                         ::testing::Values(LevelCase{-160.0f, 0.0}, LevelCase{-32.5f, 0.0},
                                           LevelCase{-32.0f, 0.0}, LevelCase{-31.0f, 0.03125},
                                           LevelCase{-16.0f, 0.5}, LevelCase{-0.5f, 0.984375},
                                           LevelCase{0.0f, 1.0}, LevelCase{3.0f, 1.0},
                                           LevelCase{std::numeric_limits<float>::quiet_NaN(), 0.0},
                                           LevelCase{-std::numeric_limits<float>::infinity(), 0.0},
                                           LevelCase{std::numeric_limits<float>::infinity(), 1.0}),
                         [](const auto& param) { return powerName(param.param.power); });

TEST_F(Recorder, LevelFollowsTheInputWhileRecordingAndIsZeroWhenIdle) {
    EXPECT_EQ(recorder.meterLevel(), 0.0);
    devices.next.power = 0.0f;
    auto device = startRecording();
    EXPECT_EQ(recorder.meterLevel(), 1.0);
    device->power = -16.0f;
    EXPECT_EQ(recorder.meterLevel(), 0.5);
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(recorder.meterLevel(), 0.0);
}

struct FailureCase {
    const char* name;
    std::optional<CaptureDeviceError> createError;
    bool prepareSucceeds;
    bool recordSucceeds;
    RecorderError expected;
    const char* sentence;
    Calls deviceCalls;              // of the device that failed, when one was made
    const char* startFailure = "";  // the device's own words for its failed start
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailureTable : public Recorder, public ::testing::WithParamInterface<FailureCase> {
protected:
    void script() {
        devices.failNextCreate = GetParam().createError;
        devices.next.prepareSucceeds = GetParam().prepareSucceeds;
        devices.next.recordSucceeds = GetParam().recordSucceeds;
        devices.next.startFailure = GetParam().startFailure;
    }
    // The device made by the failed start, if any, must be gone and must not have run on.
    void expectFailedDeviceDropped(std::size_t devicesBefore) {
        if (GetParam().createError) {
            EXPECT_EQ(devices.devices.size(), devicesBefore);
            return;
        }
        ASSERT_EQ(devices.devices.size(), devicesBefore + 1);
        EXPECT_EQ(devices.devices.back()->calls, GetParam().deviceCalls);
        EXPECT_TRUE(devices.devices.back()->destroyed);
    }
};

TEST_P(FailureTable, MapsTheFailureAndStaysIdle) {
    script();
    auto started = recorder.start("/tmp/b.m4a");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), GetParam().expected);
    EXPECT_EQ(started.error().errorDescription(), GetParam().sentence);
    expectFailedDeviceDropped(0);

    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.meterLevel(), 0.0);
    EXPECT_TRUE(recorder.stop().ok());  // nothing to stop

    // The next start is unaffected.
    devices.next = {};
    startRecording();
    EXPECT_TRUE(recorder.isRecording());
}

TEST_P(FailureTable, KeepsTheRecordingHeldBefore) {
    devices.next.power = -16.0f;
    auto held = startRecording("/tmp/held.m4a");
    script();
    EXPECT_FALSE(recorder.start("/tmp/b.m4a").ok());
    expectFailedDeviceDropped(1);

    EXPECT_FALSE(held->destroyed);
    EXPECT_EQ(held->count("stop"), 0);
    EXPECT_EQ(recorder.meterLevel(), 0.5);
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(held->count("stop"), 1);
    EXPECT_TRUE(held->destroyed);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTable,
    ::testing::Values(
        FailureCase{"CreateReportsPlatformError",
                    CaptureDeviceError{PlatformError{"Connection refused"}},
                    true,
                    true,
                    RecorderError::failed("Connection refused"),
                    "Plim could not start the microphone: Connection refused",
                    {}},
        FailureCase{"CreateReportsRecorderError",
                    CaptureDeviceError{RecorderError::permissionDenied(sim::microphoneGuidance)},
                    true,
                    true,
                    RecorderError::permissionDenied(sim::microphoneGuidance),
                    "Microphone permission is denied. Enable Plim in System Settings > Privacy "
                    "& Security > Microphone.",
                    {}},
        FailureCase{"PrepareFails",
                    std::nullopt,
                    false,
                    true,
                    RecorderError::unavailable(),
                    "Plim could not start the microphone.",
                    {"meteringOn", "prepare"}},
        FailureCase{"RecordFails",
                    std::nullopt,
                    true,
                    false,
                    RecorderError::unavailable(),
                    "Plim could not start the microphone.",
                    {"meteringOn", "prepare", "record"}},
        // Not the microphone's fault: the user is told what is.
        FailureCase{"PrepareFailsWithTheReason",
                    std::nullopt,
                    false,
                    true,
                    RecorderError::failed(
                        "the recording file could not be written (No space left on device)."),
                    "Plim could not start the microphone: the recording file could not be "
                    "written (No space left on device).",
                    {"meteringOn", "prepare"},
                    "the recording file could not be written (No space left on device)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Recorder, StopEndsTheRecordingOnceAndIsHarmlessAfter) {
    EXPECT_TRUE(recorder.stop().ok());  // idle: nothing to do
    EXPECT_EQ(devices.creates, 0);

    auto device = startRecording();
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(device->count("stop"), 1);
    EXPECT_TRUE(device->destroyed);
    EXPECT_FALSE(recorder.isRecording());
}

// What the device heard is the recorder's answer from the stop until the next start, and only
// for a file that was finished.
TEST_F(Recorder, TellsWhatTheLastFinishedRecordingHeld) {
    using std::chrono::milliseconds;
    const SpeechHeard said{milliseconds(900), milliseconds(4000), milliseconds(2100)};
    EXPECT_EQ(recorder.heardSpeech(), std::nullopt);
    devices.next.speech = said;
    startRecording();
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(recorder.heardSpeech(), said);

    devices.next.speech = SpeechHeard{};
    startRecording();
    EXPECT_EQ(recorder.heardSpeech(), std::nullopt) << "an earlier recording's answer";
    EXPECT_TRUE(recorder.stop().ok());
    EXPECT_EQ(recorder.heardSpeech(), SpeechHeard{});
    EXPECT_FALSE(recorder.heardSpeech()->anySpeech());

    devices.next.stopFailure = "the file could not be written";
    startRecording();
    EXPECT_FALSE(recorder.stop().ok());
    EXPECT_EQ(recorder.heardSpeech(), std::nullopt);
}

// A file the device could not finish (the disk filled at the last write, the encoder never
// came) is reported with the device's reason, once; the recorder is idle all the same.
TEST_F(Recorder, AFileThatCannotBeFinishedIsReportedByTheStop) {
    devices.next.stopFailure = "the file could not be written: No space left on device";
    auto device = startRecording();
    const auto stopped = recorder.stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(),
              RecorderError::unfinished("the file could not be written: No space left on device."));
    EXPECT_EQ(stopped.error().errorDescription(),
              "Plim could not save the recording: the file could not be written: No space left "
              "on device.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(device->destroyed);
    EXPECT_TRUE(recorder.stop().ok()) << "told once";
}

// The input going away leaves a file with what was heard, told as an interruption; the file's
// own failure (the capture gives up because nothing more can be written) is told as such.
TEST_F(Recorder, AnInterruptionTellsWhetherTheFileWasFinished) {
    std::optional<RecorderError> heard;
    recorder.setInterruptionHandler([&](RecorderError error) { heard = error; });
    auto removed = startRecording();
    removed->interrupt("the microphone was removed");
    loop.runUntilIdle();
    EXPECT_EQ(heard, RecorderError::interrupted("the microphone was removed."));
    EXPECT_EQ(removed->count("stop"), 1);
    EXPECT_FALSE(recorder.isRecording());

    heard.reset();
    devices.next.stopFailure = "the file could not be written: No space left on device";
    auto full = startRecording();
    full->interrupt("the file could not be written: No space left on device");
    loop.runUntilIdle();
    EXPECT_EQ(heard,
              RecorderError::unfinished("the file could not be written: No space left on device."));
}

TEST_F(Recorder, NewStartLetsTheHeldRecordingGoWithoutStoppingIt) {
    auto first = startRecording("/tmp/1.m4a");
    devices.next.power = 0.0f;
    auto second = startRecording("/tmp/2.m4a");
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(first->count("stop"), 0);
    EXPECT_FALSE(second->destroyed);
    EXPECT_EQ(recorder.meterLevel(), 1.0);
}

TEST_F(Recorder, ReleasedWithARecordingLetsItGoWithoutStop) {
    sim::SimCaptureDeviceFactory factory;
    std::shared_ptr<sim::SimCaptureDeviceRecord> device;
    {
        AudioRecorder scoped(factory, loop);
        ASSERT_TRUE(scoped.start("/tmp/c.m4a").ok());
        device = factory.devices.back();
    }
    EXPECT_TRUE(device->destroyed);
    EXPECT_EQ(device->count("stop"), 0);
}

// The controller drives the recorder through its seam: the HUD's level comes from the
// device, the recording is stopped once for the two stops a dictation makes, and a device
// that cannot be made ends the dictation with the recorder's sentence.
class RecorderInController : public ::testing::Test {
protected:
    void SetUp() override {
        AppEnvironment base = sim.environment();
        delegate = AppDelegate::create(
            AppEnvironment{base.loop, base.application, base.statusItem, base.microphone, recorder,
                           base.settings, base.focus, base.transcriber, base.makeHUD,
                           base.makeSettingsWindow, base.temporaryDirectory, base.keptRecordings});
        delegate->applicationDidFinishLaunching();
    }
    void click() {
        sim.statusItem.action(ClickKind::leftMouseUp);
        sim.loop.runUntilIdle();
    }

    sim::SimPlatform sim;
    sim::SimCaptureDeviceFactory devices;
    AudioRecorder recorder{devices, sim.loop};
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(RecorderInController, RecordsIntoTheSessionFileAndFeedsTheHUD) {
    devices.next.power = -16.0f;
    click();
    ASSERT_EQ(delegate->phase(), DictationPhase::recording);
    ASSERT_EQ(devices.devices.size(), 1u);
    auto device = devices.devices[0];
    EXPECT_EQ(device->file, delegate->session()->fileURL);
    EXPECT_EQ(sim.hud->level(), 0.5);

    click();
    EXPECT_EQ(delegate->phase(), DictationPhase::transcribing);
    EXPECT_EQ(device->count("stop"), 1);
    EXPECT_TRUE(device->destroyed);
    EXPECT_EQ(sim.hud->level(), 0.0);

    sim.transcriber.complete(0, std::string("hello"));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(device->count("stop"), 1);
}

TEST_F(RecorderInController, DeviceFailureEndsTheDictationWithTheSentence) {
    devices.failNextCreate = CaptureDeviceError{PlatformError{"Connection refused"}};
    click();
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(), "Plim could not start the microphone: Connection refused");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(sim.temporaryFiles().empty());
}

// The input going away mid-recording reaches the controller on the main loop, which uploads
// what was heard until then and says why the recording ended early; a report from a recording
// already over changes nothing.
TEST_F(RecorderInController, AnInterruptedRecordingIsTranscribedAsFarAsItGot) {
    click();
    ASSERT_EQ(delegate->phase(), DictationPhase::recording);
    auto device = devices.devices[0];
    ASSERT_TRUE(device->interrupt);
    std::ofstream(device->file) << "half a recording";

    // From the capture's own thread, as the platform reports it.
    std::thread([&] { device->interrupt("the microphone was removed"); }).join();
    EXPECT_EQ(delegate->phase(), DictationPhase::recording) << "handled off the main loop";
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), DictationPhase::transcribing);
    EXPECT_EQ(device->count("stop"), 1);
    EXPECT_TRUE(device->destroyed);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(sim.hud->visible);
    EXPECT_FALSE(delegate->timeoutTask());
    ASSERT_EQ(sim.transcriber.calls.size(), 1u);
    EXPECT_EQ(sim.transcriber.calls[0].fileURL, device->file);
    EXPECT_TRUE(sim.transcriber.calls[0].fileExisted);
    sim.transcriber.complete(0, std::string("half a sentence"));
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(delegate->message(),
              "The recording stopped early: the microphone was removed. What was heard until then "
              "was inserted.");
    EXPECT_EQ(sim.focus.inserted, std::vector<std::string>{"half a sentence"});
    EXPECT_TRUE(sim.temporaryFiles().empty());

    // A report that was already on its way when the user stopped is dropped.
    sim.loop.advance(AppDelegate::resetDelay);
    click();
    ASSERT_EQ(delegate->phase(), DictationPhase::recording);
    auto second = devices.devices[1];
    second->interrupt("late");
    click();
    ASSERT_EQ(delegate->phase(), DictationPhase::transcribing);
    sim.loop.runUntilIdle();
    EXPECT_EQ(delegate->phase(), DictationPhase::transcribing);
    EXPECT_EQ(delegate->message(), "");
    EXPECT_EQ(second->count("stop"), 1);
}

// A file that cannot be finished ends the dictation with the reason at the stop, and nothing
// is uploaded.
TEST_F(RecorderInController, AFileThatCannotBeFinishedEndsTheDictationWithTheReason) {
    devices.next.stopFailure = "the file could not be written: No space left on device";
    click();
    std::ofstream(devices.devices[0]->file) << "all but the end";
    click();
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(),
              "Plim could not save the recording: the file could not be written: No space left "
              "on device.");
    EXPECT_TRUE(sim.transcriber.calls.empty());
    EXPECT_TRUE(sim.temporaryFiles().empty());
    EXPECT_TRUE(sim.keptRecordings.list().empty());
}

}  // namespace
}  // namespace plim
