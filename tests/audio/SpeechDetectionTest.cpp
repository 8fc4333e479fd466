/*
 * Checks the recorder's own speech detector and trimmer against real sound: synthesized speech
 * padded with a quiet room, a quiet room alone, and digital silence. Each clip is made with
 * command-line sound tools inside a per-test temporary directory. The clip is converted to mono
 * float samples at the detector's rate and fed to the trimmer in fixed chunks. The tests then
 * compare the speech found, the audio kept and the length recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/SpeechTrimmer.hpp"
#include "core/Uuid.hpp"
#include "platform/linux/audio/WebRtcVoiceDetector.hpp"
#include "support/Subprocess.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using test::run;

// Must match the "44100" passed to sox throughout, or the detector would judge samples at the
// wrong rate.
constexpr int rate = 44100;

// What the recorder's own detector and trimmer make of a sound file played into the microphone.
SpeechHeard listen(const std::filesystem::path& file) {
    const auto raw = run({"sox", file, "-t", "f32", "-r", "44100", "-c", "1", "-"});
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    // Integer division drops a trailing partial sample, if any, so the copy never reads past the
    // output.
    std::vector<float> samples(raw.out.size() / sizeof(float));
    std::memcpy(samples.data(), raw.out.data(), samples.size() * sizeof(float));
    SpeechTrimmer trimmer(rate, linux_desktop::recordingSpeechDetector(rate),
                          [](const float*, std::size_t) {});
    // Chunks of 882 samples are 20 ms at 44100 Hz; the last chunk takes the remainder, so 1000
    // samples go in as 882 then 118.
    for (std::size_t at = 0; at < samples.size(); at += 882)
        trimmer.add(samples.data() + at, std::min<std::size_t>(882, samples.size() - at));
    return trimmer.finish();
}

class SpeechDetection : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // `words` spoken after a second of a quiet room, then two more seconds of it.
    std::filesystem::path spoken(const std::string& words, const std::string& voice) {
        const auto said = dir / "said.wav", padded = dir / "padded.wav", clip = dir / "clip.wav";
        EXPECT_EQ(run({"espeak-ng", "-v", voice, "-w", said, words}).exitCode, 0);
        EXPECT_EQ(run({"sox", said, "-r", "44100", "-c", "1", "-b", "16", padded, "pad", "1", "2"})
                      .exitCode,
                  0);
        std::string length = run({"soxi", "-D", padded}).out;
        // soxi ends its answer with a newline, which is stripped so the duration passes to trim as
        // a plain number.
        length.erase(length.find_last_not_of(" \n") + 1);
        // The mix runs as long as its longest input, the ten-second room, so it is cut back to the
        // padded speech's length.
        EXPECT_EQ(run({"sox", "-m", padded, room(10), clip, "trim", "0", length}).exitCode, 0);
        return clip;
    }
    std::filesystem::path room(int seconds) {
        const auto file = dir / ("room-" + std::to_string(seconds) + ".wav");
        EXPECT_EQ(run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file, "synth",
                       std::to_string(seconds), "pinknoise", "vol", "0.0006"})
                      .exitCode,
                  0);
        return file;
    }

    // A random name keeps concurrent runs from sharing files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plim-speech-" + Uuid::random().uuidString());
};

TEST_F(SpeechDetection, SpokenWordsAreHeardAndTheQuietRoomAroundThemIsLeftOut) {
    for (const std::string voice : {"en-us", "en+f3", "en+whisper"}) {
        SCOPED_TRACE(voice);
        const SpeechHeard heard = listen(spoken("please call me back", voice));
        EXPECT_TRUE(heard.anySpeech());
        EXPECT_GT(heard.speech, 500ms);
        // A second before the words and two after: both cut down to their margins.
        EXPECT_LT(heard.kept, heard.recorded - 1500ms);
        EXPECT_GT(heard.kept, heard.speech);
    }
}

TEST_F(SpeechDetection, AQuietRoomOrDigitalSilenceHoldsNoSpeechFromTheFirstFrameOn) {
    const auto silent = dir / "silent.wav";
    ASSERT_EQ(
        run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", silent, "trim", "0", "3"}).exitCode,
        0);
    // Sixty seconds shows the detector stays silent over a long stretch, not only at the start.
    for (const auto& file : {room(3), silent, room(60)}) {
        SCOPED_TRACE(file.filename().string());
        const SpeechHeard heard = listen(file);
        EXPECT_EQ(heard.speech, 0ms);
        EXPECT_FALSE(heard.anySpeech());
        EXPECT_LE(heard.kept, 500ms);
    }
}

}  // namespace
}  // namespace plim
