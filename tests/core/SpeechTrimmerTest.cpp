#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/SpeechTrimmer.hpp"
#include "audio/VoiceActivity.hpp"

namespace plim {
namespace {

using std::chrono::milliseconds;

// A recording at 1000 Hz, so a 10 ms frame is 10 samples and a sample is a millisecond. Each
// sample holds its own index, so what was passed on shows exactly which part it is.
constexpr int rate = 1000;

// Judges each frame by a script: one character a frame, 'S' speech, anything else not.
class ScriptedDetector final : public VoiceActivityDetector {
public:
    explicit ScriptedDetector(std::string script) : script_(std::move(script)) {}
    bool isSpeech(const float*, std::size_t count) override {
        EXPECT_EQ(count, 10u) << "frames are 10 ms";
        const bool speech = next_ < script_.size() && script_[next_] == 'S';
        ++next_;
        return speech;
    }

private:
    std::string script_;
    std::size_t next_ = 0;
};

struct Trimmed {
    std::vector<float> kept;
    SpeechHeard heard;
};

// Feeds `samples` samples in uneven pieces, as a sound server hands them over.
Trimmed trim(const std::string& script, std::size_t samples, SpeechMargins margins) {
    Trimmed out;
    SpeechTrimmer trimmer(
        rate, std::make_unique<ScriptedDetector>(script),
        [&](const float* s, std::size_t n) { out.kept.insert(out.kept.end(), s, s + n); }, margins);
    std::vector<float> all(samples);
    for (std::size_t i = 0; i < samples; ++i) all[i] = float(i);
    const std::size_t pieces[] = {7, 1, 23, 10, 64};
    for (std::size_t at = 0, p = 0; at < samples; ++p) {
        const std::size_t n = std::min(pieces[p % 5], samples - at);
        trimmer.add(all.data() + at, n);
        at += n;
    }
    out.heard = trimmer.finish();
    return out;
}

// The samples from `first` up to, not including, `end`.
std::vector<float> span(std::size_t first, std::size_t end) {
    std::vector<float> v;
    for (std::size_t i = first; i < end; ++i) v.push_back(float(i));
    return v;
}

TEST(SpeechTrimmer, KeepsEverythingFromTheLeadingMarginToTheTrailingOneAndNothingElse) {
    const SpeechMargins margins{milliseconds(30), milliseconds(50), milliseconds(10'000)};
    struct Case {
        const char* name;
        std::string script;
        std::size_t samples;
        std::size_t first, end;  // what must be kept
        milliseconds speech;
    };
    const std::vector<Case> cases{
        // 10 frames of silence, speech, a pause, speech again, 10 frames of silence.
        {"silence around speech", "..........SS....S..........", 270, 70, 220, milliseconds(30)},
        // A pause inside speech longer than both margins is kept whole.
        {"a long pause is kept", "....S" + std::string(40, '.') + "S....", 500, 10, 500,
         milliseconds(20)},
        // No silence to leave out at either end, and a last part shorter than a frame.
        {"speech from first to last", "SSS", 35, 0, 35, milliseconds(30)},
        // Speech in the first frame: there is no leading margin to keep.
        {"speech at once", "S.........", 100, 0, 60, milliseconds(10)},
        // Nothing said: only the last leading margin's worth, for a valid file.
        {"nothing said", "..........", 100, 70, 100, milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Trimmed out = trim(c.script, c.samples, margins);
        EXPECT_EQ(out.kept, span(c.first, c.end));
        EXPECT_EQ(out.heard.speech, c.speech);
        EXPECT_EQ(out.heard.recorded, milliseconds(c.samples));
        EXPECT_EQ(out.heard.kept, milliseconds(c.end - c.first));
    }
}

TEST(SpeechTrimmer, APauseLongerThanItHoldsIsWrittenOnInOrderAndOnlyTheEndIsTrimmed) {
    // Holds at most 200 ms of a pause: the rest of a 3 s pause is passed on while it lasts.
    const SpeechMargins margins{milliseconds(30), milliseconds(50), milliseconds(200)};
    const std::string script = "S" + std::string(300, '.') + "S" + std::string(300, '.');
    std::vector<float> kept;
    std::size_t mostHeld = 0, fed = 0;
    SpeechTrimmer trimmer(
        rate, std::make_unique<ScriptedDetector>(script),
        [&](const float* s, std::size_t n) {
            kept.insert(kept.end(), s, s + n);
            mostHeld = std::max(mostHeld, fed - kept.size());
        },
        margins);
    for (std::size_t i = 0; i < script.size() * 10; ++i) {
        const float sample = float(i);
        ++fed;
        trimmer.add(&sample, 1);
    }
    const SpeechHeard heard = trimmer.finish();
    // Everything up to the end of the second speech and its margin; of the last pause, at least
    // what was still held beyond the margin is left out.
    const std::size_t speechEnd = 3020;
    ASSERT_GE(kept.size(), speechEnd + 50);
    EXPECT_LE(kept.size(), script.size() * 10 - (200 - 50));
    EXPECT_EQ(kept, span(0, kept.size()));
    EXPECT_LT(mostHeld, 1300u) << "the pause was held whole";
    EXPECT_EQ(heard.speech, milliseconds(20));
}

// A tone that rises and falls like syllables, over a quiet room's noise.
std::vector<float> syllables(int sampleRate, float amplitude, float noise, int seconds,
                             unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> hiss(0.0f, noise);
    std::vector<float> out(std::size_t(sampleRate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / sampleRate;
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 3 * t));
        out[i] = float(amplitude * envelope * std::sin(2 * M_PI * 180 * t)) + hiss(random);
    }
    return out;
}

std::size_t speechFrames(VoiceActivityDetector& detector, const std::vector<float>& samples,
                         int sampleRate) {
    const std::size_t frame = std::size_t(sampleRate / 100);
    std::size_t speech = 0;
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame)
        speech += detector.isSpeech(samples.data() + at, frame);
    return speech;
}

TEST(EnergyVoiceDetector, HearsAVoiceOverTheRoomAndNeitherTheRoomNorHiss) {
    constexpr int sampleRate = 16000;
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool voice;
    };
    const std::vector<Case> cases{
        {"voice over a quiet room", syllables(sampleRate, 0.2f, 0.001f, 3, 1), true},
        {"quiet voice over a quiet room", syllables(sampleRate, 0.02f, 0.0005f, 3, 2), true},
        {"quiet room", syllables(sampleRate, 0.0f, 0.001f, 3, 3), false},
        {"loud hiss", syllables(sampleRate, 0.0f, 0.2f, 3, 4), false},
        {"digital silence", std::vector<float>(std::size_t(sampleRate * 3), 0.0f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnergyVoiceDetector detector;
        const std::size_t speech = speechFrames(detector, c.samples, sampleRate);
        // A voice at 3 syllables a second is heard in a good part of its frames; anything
        // else in close to none.
        if (c.voice) {
            EXPECT_GT(speech, 60u);
        } else {
            EXPECT_LT(speech, 5u);
        }
    }
}

}  // namespace
}  // namespace plim
