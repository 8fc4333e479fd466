// The recorder on the real sound server of the test desktop: its default input "vmic" hears
// whatever is played to "vspk". Run inside scripts/desktop-session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/AudioRecorder.hpp"
#include "platform/linux/audio/AacFileWriter.hpp"
#include "platform/linux/audio/LevelMeter.hpp"
#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"
#include "platform/linux/audio/PulseCapture.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"
#include "support/FullFolder.hpp"
#include "support/SecondMicrophone.hpp"
#include "support/Subprocess.hpp"
#include "support/ThreadedMainLoop.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test::Background;
using test::run;

const std::string couldNotStart = "Plim could not start the microphone: ";
const std::string couldNotSave = "Plim could not save the recording: ";

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// What ffprobe says about a recording's audio stream and packets.
struct Probe {
    std::map<std::string, std::string> fields;
    double duration = 0;
    long long payloadBytes = 0;
    std::string error;
};

Probe probe(const std::filesystem::path& file) {
    Probe result;
    auto info = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=codec_name,profile,sample_rate,channels:format=duration,format_name",
                     "-of", "default=noprint_wrappers=1", file});
    result.error = info.err;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) result.fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (result.fields.count("duration")) result.duration = std::stod(result.fields["duration"]);
    auto packets = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "packet=size", "-of", "default=nw=1:nk=1", file});
    std::istringstream sizes(packets.out);
    for (long long size = 0; sizes >> size;) result.payloadBytes += size;
    return result;
}

// Decodes the whole file; empty when ffmpeg found nothing wrong.
std::string decodeErrors(const std::filesystem::path& file) {
    auto decoded = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
    return decoded.exitCode == 0 ? decoded.err
                                 : "exit " + std::to_string(decoded.exitCode) + ": " + decoded.err;
}

// The recorder heard for as long as it recorded, and the file holds what it kept of that: the
// silence before the first speech and after the last, beyond their margins, is left out.
void expectLength(const AudioRecorder& recorder, const Probe& p, double recorded,
                  double tolerance) {
    const auto heard = recorder.heardSpeech();
    ASSERT_TRUE(heard) << "the recorder did not listen for speech";
    EXPECT_NEAR(std::chrono::duration<double>(heard->recorded).count(), recorded, tolerance);
    // The encoder's own frame of 1024 samples is the only difference.
    EXPECT_NEAR(p.duration, std::chrono::duration<double>(heard->kept).count(), 0.05);
}

void expectAacLcMono44100(const std::filesystem::path& file, const Probe& p) {
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.fields.at("codec_name"), "aac");
    EXPECT_EQ(p.fields.at("profile"), "LC");
    EXPECT_EQ(p.fields.at("sample_rate"), "44100");
    EXPECT_EQ(p.fields.at("channels"), "1");
    EXPECT_NE(p.fields.at("format_name").find("m4a"), std::string::npos);
    EXPECT_EQ(decodeErrors(file), "");
}

// A freshly started virtual microphone delivers nothing for about 2 s, then catches up; a
// recording made before would lose its start. Waits until a stream has carried a quarter
// second of audio.
bool microphoneIsFlowing() {
    std::atomic<std::size_t> samples{0};
    auto capture = linux_desktop::PulseCapture::connect(
        44100, [&samples](const float*, std::size_t n) { samples += n; });
    if (!capture || !capture.value()->start()) return false;
    const auto end = SteadyClock::now() + 10s;
    while (samples < 44100 / 4 && SteadyClock::now() < end) std::this_thread::sleep_for(10ms);
    capture.value()->stop();
    return samples >= 44100 / 4;
}

class PulseRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run({"pactl", "info"}).exitCode, 0)
            << "no sound server: run the tests inside scripts/desktop-session";
        ASSERT_TRUE(microphoneIsFlowing()) << "the default input delivers no audio";
        char folder[] = "/tmp/plim-audio-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        dir = folder;
        threadsBefore = threadCount();
    }
    void TearDown() override {
        EXPECT_TRUE(recorder.stop().ok());
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path sound(const std::string& name, std::vector<std::string> command) {
        auto file = dir / name;
        command.push_back(file);
        auto made = run(command);
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file;
    }
    std::filesystem::path speech(const std::string& text) {
        auto file = dir / "speech.wav";
        auto made = run({"espeak-ng", "-v", "en-us", "-w", file, text});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file;
    }
    std::filesystem::path noise(int seconds) {
        auto file = dir / ("noise-" + std::to_string(seconds) + ".wav");
        auto made = run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file, "synth",
                         std::to_string(seconds), "whitenoise", "vol", "0.5"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file;
    }

    // Reads the level as the HUD does, 15 times a second, until `done` says so or the
    // deadline passes. Returns whether `done` was met and the highest level seen.
    std::pair<bool, double> pollLevel(std::chrono::milliseconds deadline,
                                      const std::function<bool(double)>& done) {
        return pollLevel(recorder, deadline, done);
    }
    static std::pair<bool, double> pollLevel(AudioRecorder& from,
                                             std::chrono::milliseconds deadline,
                                             const std::function<bool(double)>& done) {
        double highest = 0;
        const auto end = SteadyClock::now() + deadline;
        while (SteadyClock::now() < end) {
            const double level = from.meterLevel();
            highest = std::max(highest, level);
            if (done(level)) return {true, highest};
            std::this_thread::sleep_for(std::chrono::milliseconds(1000) / 15);
        }
        return {false, highest};
    }

    void expectNothingRunning() {
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(recorder.meterLevel(), 0.0);
        EXPECT_EQ(threadCount(), threadsBefore);
    }

    std::filesystem::path dir;
    std::size_t threadsBefore = 0;
    linux_desktop::LinkedAacEncoder encoder;
    linux_desktop::PulseCaptureDeviceFactory devices{encoder};
    test::ThreadedMainLoop loop;
    AudioRecorder recorder{devices, loop};
};

TEST_F(PulseRecorder, RecordsSpeechAsAacLcMonoWithALiveLevel) {
    const auto words = speech("Hello world. This comes through the microphone.");
    const auto file = dir / "plim-speech.m4a";

    ASSERT_TRUE(recorder.start(file).ok());
    const auto started = SteadyClock::now();
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    {
        Background player({"paplay", words});
        ASSERT_TRUE(player.started());
        auto [heard, highest] = pollLevel(3s, [](double level) { return level > 0; });
        EXPECT_TRUE(heard) << "the level stayed 0 while speech played";
        EXPECT_LE(highest, 1.0);
        const auto end = SteadyClock::now() + 10s;
        while (!player.finished() && SteadyClock::now() < end) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(player.exitCode(), 0);
    }
    // Silence now: within a window or so the level is 0, and it stays there.
    auto [quiet, ignored] = pollLevel(1s, [](double level) { return level == 0; });
    EXPECT_TRUE(quiet) << "the level did not fall to 0 in silence";
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(recorder.meterLevel(), 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000) / 15);
    }

    EXPECT_TRUE(recorder.stop().ok());
    const double recorded = std::chrono::duration<double>(SteadyClock::now() - started).count();
    EXPECT_TRUE(recorder.stop().ok());  // twice is harmless
    expectNothingRunning();

    const Probe p = probe(file);
    expectAacLcMono44100(file, p);
    expectLength(recorder, p, recorded, 0.3);
    EXPECT_GT(recorded, 2.5);
    EXPECT_GT(recorder.heardSpeech()->speech, 1s) << "the sentence was not heard as speech";
}

TEST_F(PulseRecorder, NoiseIsEncodedAtAbout64KilobitsPerSecond) {
    Background player({"paplay", noise(6)});
    ASSERT_TRUE(player.started());
    // A first recording only tells when the noise has reached the microphone, so the measured
    // one holds noise from its first sample.
    ASSERT_TRUE(recorder.start(dir / "probe.m4a").ok());
    ASSERT_TRUE(pollLevel(3s, [](double level) { return level > 0.5; }).first);
    EXPECT_TRUE(recorder.stop().ok());

    const auto file = dir / "plim-noise.m4a";
    ASSERT_TRUE(recorder.start(file).ok());
    const auto started = SteadyClock::now();
    pollLevel(3s, [](double) { return false; });
    EXPECT_TRUE(recorder.stop().ok());
    const double recorded = std::chrono::duration<double>(SteadyClock::now() - started).count();
    EXPECT_FALSE(player.finished()) << "the noise ended before the recording";

    const Probe p = probe(file);
    expectAacLcMono44100(file, p);
    expectLength(recorder, p, recorded, 0.3);
    ASSERT_GT(p.duration, 0);
    const double bitRate = double(p.payloadBytes) * 8 / p.duration;
    EXPECT_NEAR(bitRate, 64000, 6400);
}

TEST_F(PulseRecorder, NoSoundServerFailsWithItsDescriptionAndLeavesNothing) {
    ScopedEnvironment server("PULSE_SERVER", "unix:" + (dir / "no-such-server").string());
    const auto file = dir / "plim-none.m4a";
    auto started = recorder.start(file);
    ASSERT_FALSE(started.ok());
    ASSERT_EQ(started.error().kind(), RecorderError::Case::failed);
    EXPECT_FALSE(started.error().platformDescription().empty());
    EXPECT_EQ(started.error().errorDescription(),
              couldNotStart + started.error().platformDescription());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(recorder.stop().ok());
    expectNothingRunning();
}

TEST_F(PulseRecorder, MissingInputDeviceFailsAndLeavesNothing) {
    ScopedEnvironment source("PULSE_SOURCE", "plim-no-such-source");
    const auto file = dir / "plim-none.m4a";
    auto started = recorder.start(file);
    ASSERT_FALSE(started.ok());
    if (started.error().kind() == RecorderError::Case::failed) {
        EXPECT_EQ(started.error().errorDescription(),
                  couldNotStart + started.error().platformDescription());
        EXPECT_FALSE(started.error().platformDescription().empty());
    } else {
        EXPECT_EQ(started.error(), RecorderError::unavailable());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    expectNothingRunning();
}

TEST_F(PulseRecorder, NeverWritesOverAnExistingFile) {
    const auto file = dir / "plim-taken.m4a";
    std::ofstream(file) << "someone else's";
    const auto link = dir / "plim-link.m4a";
    std::filesystem::create_symlink(file, link);

    for (const auto& target : {file, link}) {
        auto started = recorder.start(target);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(),
                  RecorderError::failed("the recording file could not be created (File exists)."));
        expectNothingRunning();
    }
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "someone else's");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(PulseRecorder, ReleasingARecordingRecorderFinishesItsFile) {
    const auto file = dir / "plim-released.m4a";
    {
        AudioRecorder scoped(devices, loop);
        ASSERT_TRUE(scoped.start(file).ok());
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    const Probe p = probe(file);
    expectAacLcMono44100(file, p);
    EXPECT_GT(p.duration, 0.1);
}

// The program records through the module built beside it, loaded at the first recording.
TEST_F(PulseRecorder, TheRecordingModuleRecordsOnceLoadedAndItsPlaceIsFixedBesideTheProgram) {
    linux_desktop::ModuleCaptureDeviceFactory fromModule{
        std::filesystem::path(PLIM_CAPTURE_MODULE)};
    AudioRecorder moduleRecorder(fromModule, loop);
    fromModule.preload();
    for (const char* name : {"plim-module-1.m4a", "plim-module-2.m4a"}) {
        ASSERT_TRUE(moduleRecorder.start(dir / name).ok()) << name;
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(moduleRecorder.stop().ok());
        const Probe p = probe(dir / name);
        expectAacLcMono44100(dir / name, p);
        EXPECT_GT(p.duration, 0.1);
    }

    // The program finds the modules where the build put them, as an installation does.
    const auto capture = linux_desktop::ModuleCaptureDeviceFactory::besideProgram(PLIM_PROGRAM);
    EXPECT_TRUE(std::filesystem::equivalent(capture, PLIM_CAPTURE_MODULE));
    EXPECT_TRUE(std::filesystem::equivalent(capture.parent_path() / "plim-encoder.so",
                                            PLIM_ENCODER_MODULE));
}

TEST_F(PulseRecorder, TheInputsAreListedAndTheChosenOneIsRecordedOrNamedWhenAbsent) {
    test::SecondMicrophone second;
    linux_desktop::AudioInput chosen{"plimmic2", "Second Microphone"};
    linux_desktop::ModuleCaptureDeviceFactory fromModule{
        std::filesystem::path(PLIM_CAPTURE_MODULE), {}, [&chosen] { return chosen; }};

    // Listed by the module, the speakers' monitors left out.
    std::promise<linux_desktop::ModuleCaptureDeviceFactory::Inputs> answer;
    fromModule.listInputs([&answer](auto inputs) { answer.set_value(std::move(inputs)); });
    auto listed = answer.get_future();
    ASSERT_EQ(listed.wait_for(10s), std::future_status::ready);
    const auto inputs = listed.get();
    ASSERT_TRUE(inputs.ok()) << inputs.error();
    std::map<std::string, std::string> names;
    for (const auto& input : inputs.value()) names[input.name] = input.description;
    EXPECT_EQ(names.count("vmic"), 1u);
    EXPECT_EQ(names["plimmic2"], "Second Microphone");
    for (const auto& [name, description] : names) {
        EXPECT_EQ(name.find(".monitor"), std::string::npos) << name << " is no microphone";
    }

    // Recorded from the chosen one only: noise on the session's speaker is not heard, noise on
    // the second microphone's is.
    AudioRecorder chosenRecorder(fromModule, loop);
    const auto burst = noise(1);
    ASSERT_TRUE(chosenRecorder.start(dir / "plim-chosen.m4a").ok());
    {
        Background elsewhere({"paplay", burst});
        const auto heard = pollLevel(chosenRecorder, 2s, [](double level) { return level > 0.3; });
        EXPECT_FALSE(heard.first) << "the default microphone was recorded: " << heard.second;
    }
    {
        Background there({"paplay", "-d", "plimspk2", burst});
        EXPECT_TRUE(pollLevel(chosenRecorder, 5s, [](double level) { return level > 0.5; }).first)
            << "the chosen microphone was not recorded";
    }
    EXPECT_TRUE(chosenRecorder.stop().ok());
    expectAacLcMono44100(dir / "plim-chosen.m4a", probe(dir / "plim-chosen.m4a"));

    // Unplugged: the dictation ends naming it, with no file and no other microphone.
    chosen = {"plim-unplugged-usb-headset", "USB Headset"};
    const auto file = dir / "plim-absent.m4a";
    auto started = chosenRecorder.start(file);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().errorDescription(),
              couldNotStart +
                  "\"USB Headset\" is not connected; connect it or choose another microphone in "
                  "Plim's settings.");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With the system default, a move of the stream in the desktop's sound settings is the user's
// choice: the recording goes on from the other microphone. A move onto a speaker's monitor is
// no microphone, and ends the recording as a removed one does, keeping what was heard.
TEST_F(PulseRecorder, TheSystemDefaultFollowsAMoveToAnotherMicrophoneButNotToAMonitor) {
    test::SecondMicrophone second;
    std::optional<RecorderError> interrupted;
    recorder.setInterruptionHandler([&](RecorderError error) { interrupted = error; });
    const auto burst = noise(1);
    const auto ourStream = [] {
        const auto listed = run({"pactl", "list", "short", "source-outputs"});
        std::istringstream lines(listed.out);
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line.substr(0, line.find('\t'));
        return last;
    };

    const auto moved = dir / "plim-moved.m4a";
    ASSERT_TRUE(recorder.start(moved).ok());
    const std::string stream = ourStream();
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(run({"pactl", "move-source-output", stream, "plimmic2"}).exitCode, 0);
    {
        Background there({"paplay", "-d", "plimspk2", burst});
        EXPECT_TRUE(pollLevel(5s, [](double level) { return level > 0.5; }).first)
            << "the microphone the stream was moved to is not recorded";
    }
    loop.runUntil([] { return false; }, 300ms);  // any report of the move arrives meanwhile
    EXPECT_FALSE(interrupted) << interrupted->errorDescription();
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(recorder.stop().ok());
    expectAacLcMono44100(moved, probe(moved));

    const auto monitored = dir / "plim-monitor.m4a";
    ASSERT_TRUE(recorder.start(monitored).ok());
    ASSERT_EQ(run({"pactl", "move-source-output", ourStream(), "vspk.monitor"}).exitCode, 0);
    ASSERT_TRUE(loop.runUntil([&] { return interrupted.has_value(); }, 5s))
        << "the recording went on from a speaker's monitor";
    EXPECT_EQ(*interrupted, RecorderError::interrupted("the microphone was removed."));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(std::filesystem::exists(monitored)) << "what was heard before the move is gone";
}

// A module that is missing or is no module fails the recording with the reason, leaves no file,
// and the next recording tries again.
TEST_F(PulseRecorder, AModuleThatCannotBeLoadedFailsTheRecordingWithTheReason) {
    std::ofstream(dir / "not-a-module.so") << "not a shared object";
    const struct {
        std::filesystem::path module;
        std::string reason;
    } cases[] = {
        {dir / "missing.so", "cannot open shared object file"},
        {dir / "not-a-module.so", "not-a-module.so"},
        {"relative/plim-capture.so", "the program's own file is unknown"},
    };
    for (const auto& c : cases) {
        linux_desktop::ModuleCaptureDeviceFactory broken{c.module};
        AudioRecorder brokenRecorder(broken, loop);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto file = dir / "plim-none.m4a";
            auto started = brokenRecorder.start(file);
            ASSERT_FALSE(started.ok()) << c.module;
            EXPECT_EQ(started.error().kind(), RecorderError::Case::failed);
            EXPECT_NE(started.error().errorDescription().find(c.reason), std::string::npos)
                << started.error().errorDescription();
            EXPECT_EQ(started.error().errorDescription().rfind(couldNotStart, 0), 0u);
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

// The encoder module beside the capture module is missing. The first recording starts before
// the encoder is looked for and ends as soon as it is found missing; later ones fail at their
// start. Both give the reason and leave no file, until a click finds the module installed.
TEST_F(PulseRecorder, AMissingEncoderModuleEndsTheRecordingWithTheReasonUntilItIsThere) {
    const auto modules = dir / "modules";
    std::filesystem::create_directories(modules);
    std::filesystem::create_symlink(PLIM_CAPTURE_MODULE, modules / "plim-capture.so");
    linux_desktop::ModuleCaptureDeviceFactory factory{modules / "plim-capture.so"};
    AudioRecorder moduleRecorder(factory, loop);
    std::optional<RecorderError> interrupted;
    moduleRecorder.setInterruptionHandler([&](RecorderError error) { interrupted = error; });
    const std::string reason =
        "the encoder could not be loaded: " + (modules / "plim-encoder.so").string() +
        ": cannot open shared object file: No such file or directory";
    const auto file = dir / "plim-none.m4a";

    ASSERT_TRUE(moduleRecorder.start(file).ok());
    ASSERT_TRUE(loop.runUntil([&] { return interrupted.has_value(); }, 5s));
    EXPECT_EQ(interrupted->errorDescription(), couldNotSave + reason + ".");
    EXPECT_FALSE(std::filesystem::exists(file));

    auto started = moduleRecorder.start(file);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().errorDescription(), couldNotStart + reason);
    EXPECT_FALSE(std::filesystem::exists(file));

    std::filesystem::create_symlink(PLIM_ENCODER_MODULE, modules / "plim-encoder.so");
    factory.preload();
    ASSERT_TRUE(moduleRecorder.start(file).ok());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(moduleRecorder.stop().ok());
    expectAacLcMono44100(file, probe(file));
}

// Decoded to mono float samples at the recording's rate.
std::vector<float> decode(const std::filesystem::path& file) {
    const auto raw = file.string() + ".raw";
    auto decoded = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "f32le", "-ac", "1",
                        "-ar", "44100", raw});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            std::streamsize(samples.size() * sizeof(float)));
    return samples;
}

// The program's first recording starts before its encoder has loaded. The microphone is captured
// all the same, and what it heard meanwhile is in the file, whether the encoder comes while the
// recording runs or only once it is being stopped.
TEST_F(PulseRecorder, WhatIsHeardWhileTheEncoderLoadsIsInTheFile) {
    // Words: a recording keeps only what lies around speech.
    const auto burst = speech("Hello world.");
    linux_desktop::AacFileWriterFactory aac;
    for (const bool whileStopping : {false, true}) {
        SCOPED_TRACE(whileStopping ? "the encoder comes while stopping"
                                   : "the encoder comes while recording");
        linux_desktop::PendingEncoder loading;
        linux_desktop::PulseCaptureDeviceFactory held(loading);
        AudioRecorder heldRecorder(held, loop);
        const auto file = dir / (whileStopping ? "plim-late.m4a" : "plim-held.m4a");
        ASSERT_TRUE(heldRecorder.start(file).ok());
        const auto started = SteadyClock::now();
        {
            Background player({"paplay", burst});
            ASSERT_TRUE(player.started());
            EXPECT_TRUE(pollLevel(heldRecorder, 3s, [](double level) { return level > 0; }).first)
                << "no level from the microphone while the encoder was loading";
            const auto end = SteadyClock::now() + 5s;
            while (!player.finished() && SteadyClock::now() < end)
                std::this_thread::sleep_for(20ms);
        }
        // All of the noise has passed the microphone before the encoder comes.
        ASSERT_TRUE(pollLevel(heldRecorder, 2s, [](double level) { return level == 0; }).first);
        std::thread late;
        if (whileStopping) {
            late = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                loading.settle(&aac);
            });
        } else {
            loading.settle(&aac);
            std::this_thread::sleep_for(300ms);
        }
        // Until stop() begins: it may then wait for the encoder, but the microphone is done.
        const double recorded = std::chrono::duration<double>(SteadyClock::now() - started).count();
        EXPECT_TRUE(heldRecorder.stop().ok());
        if (late.joinable()) late.join();

        const Probe p = probe(file);
        expectAacLcMono44100(file, p);
        expectLength(heldRecorder, p, recorded, 0.3);
        const auto samples = decode(file);
        float loudest = 0;
        for (float s : samples) loudest = std::max(loudest, std::abs(s));
        EXPECT_GT(loudest, 0.3f) << "the words heard before the encoder came are not in the file";
    }
    EXPECT_EQ(threadCount(), threadsBefore);
}

// An encoder that fails to load ends the recording with the reason and leaves no file: found
// while recording, the recording is interrupted; found while it is being stopped, the file goes.
TEST_F(PulseRecorder, AnEncoderThatFailsToLoadEndsTheRecordingAndLeavesNoFile) {
    const std::string reason =
        "the encoder could not be loaded: plim-encoder.so: invalid ELF header";
    for (const bool whileStopping : {false, true}) {
        SCOPED_TRACE(whileStopping ? "found while stopping" : "found while recording");
        linux_desktop::PendingEncoder loading;
        linux_desktop::PulseCaptureDeviceFactory held(loading);
        AudioRecorder heldRecorder(held, loop);
        std::optional<RecorderError> interrupted;
        heldRecorder.setInterruptionHandler([&](RecorderError error) { interrupted = error; });
        const auto file = dir / "plim-unencoded.m4a";
        ASSERT_TRUE(heldRecorder.start(file).ok());
        EXPECT_TRUE(std::filesystem::exists(file));
        std::this_thread::sleep_for(300ms);
        if (whileStopping) {
            std::thread late([&] {
                std::this_thread::sleep_for(300ms);
                loading.settle(reason);
            });
            const auto stopped = heldRecorder.stop();
            late.join();
            EXPECT_EQ(stopped.ok() ? "" : stopped.error().errorDescription(),
                      couldNotSave + reason + ".");
            EXPECT_FALSE(loop.runUntil([&] { return interrupted.has_value(); }, 300ms));
        } else {
            loading.settle(reason);
            ASSERT_TRUE(loop.runUntil([&] { return interrupted.has_value(); }, 5s));
            EXPECT_EQ(interrupted->errorDescription(), couldNotSave + reason + ".");
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(heldRecorder.isRecording());
        EXPECT_EQ(threadCount(), threadsBefore);
    }
}

// The disk fills while the recording runs, with the last of the file still to be written: the
// stop says so and leaves no file, rather than a recording that cannot be read.
TEST_F(PulseRecorder, AFullDiskAtTheLastWriteIsReportedByTheStop) {
    test::FullFolder full(dir / "full");
    if (!full.mounted()) GTEST_SKIP() << "needs a tmpfs of its own (root)";
    const auto file = full.path() / "plim-full.m4a";
    // Words over loud noise: heard as speech, so the recording keeps it, and dense enough that
    // there is more to write than the last page of the file has room for, and less than the
    // writer's buffer: nothing after the header has reached the disk yet.
    const auto words = dir / "words.wav", burst = dir / "words-in-noise.wav";
    ASSERT_EQ(run({"sox", speech("Hello world, hello world."), "-r", "44100", words}).exitCode, 0);
    ASSERT_EQ(run({"sox", "-m", words, noise(2), burst}).exitCode, 0);
    ASSERT_TRUE(recorder.start(file).ok());
    {
        Background player({"paplay", burst});
        ASSERT_TRUE(player.started());
        const auto end = SteadyClock::now() + 5s;
        while (!player.finished() && SteadyClock::now() < end) std::this_thread::sleep_for(20ms);
    }
    full.fill();
    const auto stopped = recorder.stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().errorDescription(),
              couldNotSave + "the file could not be written: No space left on device.");
    EXPECT_FALSE(std::filesystem::exists(file));
    expectNothingRunning();
}

// The virtual microphone's module is unloaded mid-recording, as a headset drops: the recorder
// tells an interruption, and the file holds what was heard until then.
TEST_F(PulseRecorder, AMicrophoneRemovedMidRecordingLeavesWhatWasHeard) {
    struct Restore {
        ~Restore() {
            run({"pactl", "load-module", "module-remap-source", "master=vspk.monitor",
                 "source_name=vmic"});
            run({"pactl", "set-default-source", "vmic"});
        }
    };
    std::optional<RecorderError> interrupted;
    recorder.setInterruptionHandler([&](RecorderError error) { interrupted = error; });
    const auto file = dir / "plim-dropped.m4a";
    // Words, played to their end: what the recording keeps is what it heard spoken.
    const auto burst = speech("Hello world.");
    ASSERT_TRUE(recorder.start(file).ok());
    const auto started = SteadyClock::now();
    {
        Background player({"paplay", burst});
        ASSERT_TRUE(player.started());
        EXPECT_TRUE(pollLevel(3s, [](double level) { return level > 0; }).first);
        const auto end = SteadyClock::now() + 10s;
        while (!player.finished() && SteadyClock::now() < end) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);
    const auto modules = run({"pactl", "list", "short", "modules"});
    std::string module;
    std::istringstream lines(modules.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("module-remap-source") != std::string::npos &&
            line.find("source_name=vmic") != std::string::npos)
            module = line.substr(0, line.find('\t'));
    }
    ASSERT_FALSE(module.empty()) << modules.out;
    Restore restore;
    ASSERT_EQ(run({"pactl", "unload-module", module}).exitCode, 0);
    const double recorded = std::chrono::duration<double>(SteadyClock::now() - started).count();
    ASSERT_TRUE(loop.runUntil([&] { return interrupted.has_value(); }, 5s));
    EXPECT_EQ(*interrupted, RecorderError::interrupted("the microphone was removed."));
    EXPECT_EQ(interrupted->errorDescription(),
              "The recording stopped early: the microphone was removed.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop().ok()) << "nothing more to stop";
    const Probe p = probe(file);
    expectAacLcMono44100(file, p);
    expectLength(recorder, p, recorded, 0.5);
    float loudest = 0;
    for (float s : decode(file)) loudest = std::max(loudest, std::abs(s));
    EXPECT_GT(loudest, 0.3f) << "what was heard before the microphone went is not in the file";
}

// The encoder on its own: an exact number of samples comes back as exactly that much audio,
// including a last, partial frame.
TEST(AacFileWriter, KeepsEverySampleAndItsTiming) {
    char folder[] = "/tmp/plim-aac-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::filesystem::path file = std::filesystem::path(folder) / "tone.m4a";
    auto writer = linux_desktop::AacFileWriter::create(44100, 64000);
    ASSERT_TRUE(writer.ok()) << writer.error();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_TRUE(writer.value()->begin(fd));

    const std::size_t total = 44100 + 300;  // 1 s and a bit: not a whole number of frames
    std::vector<float> tone(total);
    for (std::size_t i = 0; i < total; ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440 * i / 44100.0);
    // In uneven pieces, as the sound server hands them over.
    for (std::size_t at = 0; at < total; at += 777)
        writer.value()->write(tone.data() + at, std::min<std::size_t>(777, total - at));
    EXPECT_TRUE(writer.value()->finish());
    ::close(fd);

    const Probe p = probe(file);
    expectAacLcMono44100(file, p);
    EXPECT_NEAR(p.duration, double(total) / 44100, 1024.0 / 44100);
    std::filesystem::remove_all(folder);
}

TEST(LevelMeter, IsTheRmsOfTheLatestWindowInDecibels) {
    linux_desktop::LevelMeter meter(2940);
    EXPECT_EQ(meter.averagePower(), -160.0f);

    const std::vector<float> half(2940, 0.5f), quiet(2940, 0.0f);
    meter.add(half.data(), half.size());
    EXPECT_NEAR(meter.averagePower(), 20 * std::log10(0.5), 1e-4);  // -6.02 dB

    // Half the window loud, half silent: the RMS of both halves together.
    meter.add(quiet.data(), 1470);
    EXPECT_NEAR(meter.averagePower(), 20 * std::log10(std::sqrt(0.125)), 1e-4);  // -9.03 dB

    // Only the latest window counts.
    meter.add(quiet.data(), quiet.size());
    EXPECT_EQ(meter.averagePower(), -160.0f);

    // A block longer than the window: only its newest samples count.
    std::vector<float> loudThenQuiet(6000, 1.0f);
    std::fill(loudThenQuiet.end() - 2940, loudThenQuiet.end(), 0.0f);
    meter.add(loudThenQuiet.data(), loudThenQuiet.size());
    EXPECT_EQ(meter.averagePower(), -160.0f);

    meter.add(half.data(), 10);
    meter.reset();
    EXPECT_EQ(meter.averagePower(), -160.0f);
}

}  // namespace
}  // namespace plim
