// Listens to a small spoken and unspoken corpus the way a recording does (the recorder's own
// detector and trimmer, fed 10 ms at a time, then the recorder's AAC encoder) and sends what a
// dictation would send to the local endpoint of the end-to-end tests, which answers silence
// with invented phrases as hosted models do. Prints, per detector, what it heard in each clip,
// then for the recorder's own detector: uploads avoided, bytes and seconds saved by trimming,
// invented phrases removed, and real speech dropped (which must be none).

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/SpeechTrimmer.hpp"
#include "audio/VoiceActivity.hpp"
#include "core/Uuid.hpp"
#include "platform/linux/audio/AacFileWriter.hpp"
#include "platform/linux/audio/LevelMeter.hpp"
#include "platform/linux/audio/WebRtcVoiceDetector.hpp"
#include "support/Subprocess.hpp"
#include "transcription/InventedPhrases.hpp"
#include "transcription/TranscriptionClient.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using linux_desktop::LevelMeter;
using linux_desktop::WebRtcVoiceDetector;

// Every clip is made and decoded at 44100 Hz mono, the same value spelled as a string in the sox
// commands. Sample counts divided by it therefore give seconds.
constexpr int rate = 44100;

// speech is the clip's true label, against which each detector's verdict is checked.
struct Clip {
    std::string name;
    bool speech;
    std::filesystem::path file;
};

// Runs a command and prints its stderr on failure. Most callers ignore the returned success, so a
// failed step shows only as a later missing or empty file.
bool sh(const std::vector<std::string>& argv) {
    const auto out = test::run(argv);
    if (out.exitCode != 0)
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.err.c_str());
    return out.exitCode == 0;
}

// A quiet room under everything: a real microphone never gives digital silence.
std::string room(const std::filesystem::path& dir, double seconds, const char* volume) {
    // The file name holds the length and the volume, so equal requests reuse one file;
    // std::to_string(12.0) makes it "room-12.000000-0.0006.wav".
    const auto path = dir / ("room-" + std::to_string(seconds) + "-" + volume + ".wav");
    if (!exists(path))
        sh({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth",
            std::to_string(seconds), "pinknoise", "vol", volume});
    return path;
}

double duration(const std::filesystem::path& file) {
    // soxi -D prints the length in seconds; stod reads it and throws if the output holds no
    // number.
    return std::stod(test::run({"soxi", "-D", file}).out);
}

// Speech said by espeak-ng (voice, words a minute, amplitude), `before` seconds of room before
// it and 1.5 s after, over `under` (a file of noise) or the quiet room.
Clip spoken(const std::filesystem::path& dir, std::string name, const std::string& voice, int speed,
            const std::string& words, double volume, double before = 1.0, std::string under = {}) {
    const auto said = dir / (name + "-said.wav");
    const auto padded = dir / (name + "-padded.wav");
    const auto clip = dir / (name + ".wav");
    // espeak-ng writes the words to a WAV file in the given voice and at the given words a minute.
    sh({"espeak-ng", "-v", voice, "-s", std::to_string(speed), "-w", said, words});
    // Resamples to the corpus format, puts `before` seconds of silence ahead and 1.5 s after, and
    // scales by volume.
    sh({"sox", said, "-r", "44100", "-c", "1", "-b", "16", padded, "pad", std::to_string(before),
        "1.5", "vol", std::to_string(volume)});
    if (under.empty()) under = room(dir, 12, "0.0006");
    // Mixes the padded speech over the bed and cuts the mix to the padded length. A 12 s bed under
    // 3.7 s of padded speech thus yields a 3.7 s clip.
    sh({"sox", "-m", padded, under, clip, "trim", "0", std::to_string(duration(padded))});
    return {std::move(name), true, clip};
}

Clip noise(const std::filesystem::path& dir, std::string name,
           const std::vector<std::string>& synth) {
    const auto clip = dir / (name + ".wav");
    // The effects in synth follow the output file. "silence" passes only trim 0 3, so the null
    // input gives 3 s of digital zeros.
    std::vector<std::string> argv{"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", clip};
    argv.insert(argv.end(), synth.begin(), synth.end());
    sh(argv);
    return {std::move(name), false, clip};
}

std::vector<Clip> corpus(const std::filesystem::path& dir) {
    // The 12 s fan and hum beds go under two spoken clips. Separate 5 s versions of both are also
    // clips of their own, labelled non-speech.
    const auto fan = dir / "fan.wav";
    sh({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", fan, "synth", "12", "brownnoise", "vol",
        "0.08"});
    const auto hum = dir / "hum.wav";
    sh({"sox",  "-n", "-r",   "44100", "-c",   "1",   "-b",    "16", hum,   "synth", "12",
        "sine", "50", "sine", "150",   "sine", "250", "remix", "-",  "vol", "0.03"});
    // The rows of both tables follow this order. The noise clips cover digital silence, room noise
    // at several volumes, hum, fan, short loud bursts and a 60 s quiet room.
    return {
        spoken(dir, "hello", "en", 160, "hello world", 0.8),
        spoken(dir, "morning-female-slow", "en+f3", 110, "good morning everyone", 0.8),
        spoken(dir, "call-fast", "en+m7", 240, "please call me back", 0.8),
        spoken(dir, "weather-whispered", "en+whisper", 150, "the weather is nice today", 0.8),
        spoken(dir, "call-quiet", "en-us", 160, "please call me back", 0.04),
        spoken(dir, "yes", "en", 170, "yes", 0.8),
        spoken(dir, "no", "en+f2", 170, "no", 0.8),
        spoken(dir, "thank-you", "en", 170, "thank you", 0.8),
        spoken(dir, "hello-after-5s", "en", 160, "hello world", 0.8, 5.0),
        spoken(dir, "morning-over-fan", "en", 160, "good morning everyone", 0.8, 1.0, fan),
        spoken(dir, "weather-over-hum", "en", 160, "the weather is nice today", 0.8, 1.0, hum),
        noise(dir, "silence", {"trim", "0", "3"}),
        noise(dir, "quiet-room", {"synth", "5", "pinknoise", "vol", "0.0006"}),
        noise(dir, "busy-room", {"synth", "5", "pinknoise", "vol", "0.02"}),
        noise(dir, "loud-room", {"synth", "5", "pinknoise", "vol", "0.1"}),
        noise(dir, "hum",
              {"synth", "5", "sine", "50", "sine", "150", "sine", "250", "remix", "-", "vol",
               "0.05"}),
        noise(dir, "fan", {"synth", "5", "brownnoise", "vol", "0.1"}),
        // A cough and a knock at the door: short loud noise in a quiet room.
        noise(dir, "cough",
              {"synth", "0.35", "brownnoise", "vol", "0.4", "fade", "0.02", "0.35", "0.2", "pad",
               "1.5", "1.5"}),
        noise(dir, "knock",
              {"synth", "0.06", "brownnoise", "vol", "0.6", "fade", "0", "0.06", "0.05", "pad", "0",
               "0.25", "repeat", "2", "pad", "1.5", "1.5"}),
        noise(dir, "forgotten-60s", {"synth", "60", "pinknoise", "vol", "0.0006"}),
    };
}

// The samples as the capture hands them over: mono float at the recording's rate.
std::vector<float> decode(const std::filesystem::path& file) {
    // sox writes raw 32-bit float samples to stdout. Any trailing bytes short of a whole float are
    // dropped by the division.
    const auto raw = test::run({"sox", file, "-t", "f32", "-r", "44100", "-c", "1", "-"}).out;
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

// The level meter the panel shows, as a detector: speech when the panel's bar moves at all.
class MeterDetector final : public VoiceActivityDetector {
public:
    explicit MeterDetector(float threshold) : threshold_(threshold) {}
    // The meter keeps its state across calls, so each verdict also depends on the samples before
    // this frame.
    bool isSpeech(const float* frame, std::size_t count) override {
        meter_.add(frame, count);
        return meter_.averagePower() > threshold_;
    }

private:
    // rate / 15 is 2940 samples, so each meter window spans one fifteenth of a second.
    LevelMeter meter_{rate / 15};
    float threshold_;
};

struct Detector {
    std::string name;
    // A factory rather than one instance, so each listen() starts with a detector that holds no
    // state from an earlier clip.
    std::function<std::unique_ptr<VoiceActivityDetector>()> make;
};

struct Listened {
    SpeechHeard heard;
    // kept holds the samples the trimmer passes on, which is what would be encoded and sent.
    std::vector<float> kept;
};

Listened listen(const std::vector<float>& samples, std::unique_ptr<VoiceActivityDetector> d) {
    Listened out;
    // The callback appends to out by reference. out is returned only after finish(), so anything
    // passed on while finishing is included too.
    SpeechTrimmer trimmer(rate, std::move(d), [&](const float* s, std::size_t n) {
        out.kept.insert(out.kept.end(), s, s + n);
    });
    // In the pieces a sound server hands over: about 20 ms.
    for (std::size_t at = 0; at < samples.size(); at += 882)
        trimmer.add(samples.data() + at, std::min<std::size_t>(882, samples.size() - at));
    out.heard = trimmer.finish();
    return out;
}

// The recorder's encoder: the bytes the upload would carry.
std::uintmax_t encode(const std::vector<float>& samples, const std::filesystem::path& file) {
    auto writer = linux_desktop::AacFileWriter::create(rate, 64000);
    // Without an encoder the size is 0, which then adds nothing to the byte totals.
    if (!writer) return 0;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The writer writes through the descriptor; the file is sized only after finish() and close.
    writer.value()->begin(fd);
    writer.value()->write(samples.data(), samples.size());
    writer.value()->finish();
    ::close(fd);
    return std::filesystem::file_size(file);
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

int runBench() {
    // A new random folder for each run keeps the corpus apart from other runs; it is removed at
    // the end.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("plim-transcripts-" + Uuid::random().uuidString());
    std::filesystem::create_directories(dir);
    std::printf("corpus in %s\n", dir.c_str());
    const auto clips = corpus(dir);

    const std::vector<Detector> detectors{
        {"webrtc-0", [] { return WebRtcVoiceDetector::create(rate, 0); }},
        {"webrtc-1", [] { return WebRtcVoiceDetector::create(rate, 1); }},
        {"webrtc-2", [] { return WebRtcVoiceDetector::create(rate, 2); }},
        {"webrtc-3", [] { return WebRtcVoiceDetector::create(rate, 3); }},
        {"energy+zcr", [] { return std::make_unique<EnergyVoiceDetector>(); }},
        {"meter>-32dB", [] { return std::make_unique<MeterDetector>(-32.0f); }},
        {"meter>-45dB", [] { return std::make_unique<MeterDetector>(-45.0f); }},
        {"recorder", [] { return linux_desktop::recordingSpeechDetector(rate); }},
    };

    // Each clip is decoded once and reused for every detector and for the upload table.
    std::vector<std::vector<float>> audio;
    for (const auto& clip : clips) audio.push_back(decode(clip.file));

    // Speech heard per clip and detector, in ms; a clip whose verdict is wrong is marked '!'.
    std::printf(
        "\nspeech heard (ms; '!' = wrong verdict: speech missed or noise taken for speech)\n");
    std::printf("%-22s", "clip");
    for (const auto& d : detectors) std::printf("%12s", d.name.c_str());
    std::printf("\n");
    std::vector<int> wrong(detectors.size());
    for (std::size_t c = 0; c < clips.size(); ++c) {
        std::printf("%-22s", clips[c].name.c_str());
        for (std::size_t d = 0; d < detectors.size(); ++d) {
            // A fresh detector for each cell. heard.speech is printed as its raw count.
            const auto heard = listen(audio[c], detectors[d].make()).heard;
            // A verdict is wrong when speech is heard in a non-speech clip or none is heard in a
            // spoken one; each wrong verdict adds one to that detector's total.
            const bool bad = heard.anySpeech() != clips[c].speech;
            wrong[d] += bad;
            std::printf("%11lld%s", static_cast<long long>(heard.speech.count()), bad ? "!" : " ");
        }
        std::printf("\n");
    }
    std::printf("%-22s", "wrong verdicts");
    for (const int w : wrong) std::printf("%12d", w);
    std::printf("\n");

    // The whole way for the recorder's own detector, with and without it.
    const auto portFile = dir / "port";
    std::ofstream(dir / "token") << "bench-token";
    // The port is learnt from portFile, and --invent makes the endpoint answer with invented
    // phrases, as the header describes.
    test::Background server({"/usr/bin/python3", PLIM_SOURCE_DIR "/tests/e2e/speech_server.py",
                             "--token-file", dir / "token", "--grammar", dir / "phrases.jsgf",
                             "--log", dir / "requests.log", "--invent", "--port-file", portFile});
    // Waits up to 300 × 100 ms = 30 s for the port file to appear.
    for (int i = 0; i < 300 && !exists(portFile); ++i) std::this_thread::sleep_for(100ms);
    std::string port;
    std::ifstream(portFile) >> port;
    // An empty port means the file never appeared or was empty, and the benchmark stops with 1.
    if (port.empty()) {
        std::fprintf(stderr, "the endpoint did not start\n");
        return 1;
    }
    auto configuration =
        EndpointConfiguration::make("http://127.0.0.1:" + port + "/v1", "bench-model");
    // Uploads synchronously. A failed upload becomes the error's description in parentheses, so it
    // shows in the table instead of stopping the run.
    const auto send = [&](const std::filesystem::path& file) {
        const auto reply = TranscriptionClient::upload(file, configuration.value(), "bench-token",
                                                       {}, TranscriptionTimeouts{});
        return reply ? trimmed(reply.value()) : "(" + describe(reply.error()) + ")";
    };

    int avoided = 0, nonSpeech = 0, inventedBefore = 0, inventedRemoved = 0, inventedLeft = 0;
    int speechDropped = 0, speechClips = 0;
    std::uintmax_t bytesBefore = 0, bytesAfter = 0;
    double secondsBefore = 0, secondsAfter = 0;
    std::printf("\n%-22s %9s %9s %8s %8s  %-26s %-26s %s\n", "clip", "bytes", "sent", "s", "sent s",
                "reply untrimmed", "reply sent", "outcome");
    for (std::size_t c = 0; c < clips.size(); ++c) {
        const auto& clip = clips[c];
        // Only the recorder's own detector decides what is sent here.
        const Listened listened = listen(audio[c], linux_desktop::recordingSpeechDetector(rate));
        const auto whole = dir / (clip.name + "-whole.m4a");
        const auto cut = dir / (clip.name + "-sent.m4a");
        const std::uintmax_t wholeBytes = encode(audio[c], whole);
        const std::uintmax_t cutBytes = encode(listened.kept, cut);
        // The untrimmed recording is always sent, to show what the endpoint answers without
        // trimming.
        const std::string before = send(whole);
        const bool beforeInvented = InventedPhrases::isInvented(before);
        std::string after = "-";
        std::string outcome;
        const double seconds = double(audio[c].size()) / rate;
        const double sentSeconds = double(listened.kept.size()) / rate;
        bytesBefore += wholeBytes;
        secondsBefore += seconds;
        // Nothing heard means no upload. Every such clip counts as avoided, and spoken ones among
        // them also count as dropped speech below.
        if (!listened.heard.anySpeech()) {
            outcome = "not sent";
            ++avoided;
        } else {
            bytesAfter += cutBytes;
            secondsAfter += sentSeconds;
            after = send(cut);
            const bool invented = InventedPhrases::isInvented(after);
            // An invented reply is dropped only when less speech than InventedPhrases::mostSpeech
            // was heard. A longer stretch keeps the reply even if it matches a phrase.
            if (invented && listened.heard.speech < InventedPhrases::mostSpeech) {
                outcome = "invented, dropped";
                ++inventedRemoved;
            } else {
                outcome = "inserted";
                // inventedLeft counts non-speech clips that still reach insertion with an invented
                // reply.
                if (!clip.speech && invented) ++inventedLeft;
            }
        }
        if (!clip.speech) {
            ++nonSpeech;
            inventedBefore += beforeInvented;
        } else {
            ++speechClips;
            // A spoken clip counts as dropped when it was not sent or when its reply was dropped
            // as invented.
            if (outcome != "inserted") ++speechDropped;
        }
        // Bytes and seconds sent are shown as 0 for a clip that was not sent.
        std::printf("%-22s %9ju %9ju %8.2f %8.2f  %-26s %-26s %s\n", clip.name.c_str(), wholeBytes,
                    listened.heard.anySpeech() ? cutBytes : 0, seconds,
                    listened.heard.anySpeech() ? sentSeconds : 0.0, before.c_str(), after.c_str(),
                    outcome.c_str());
    }
    std::printf("\nuploads avoided on non-speech: %d of %d\n", avoided, nonSpeech);
    std::printf(
        "invented phrases: %d of %d non-speech clips answered with one untrimmed; %d "
        "removed, %d left\n",
        inventedBefore, nonSpeech, inventedRemoved, inventedLeft);
    // Savings compare totals over all clips: 1000000 bytes before and 250000 sent print as 75%
    // saved.
    std::printf("sent: %ju of %ju bytes (%.0f%% saved), %.1f of %.1f s (%.0f%% saved)\n",
                bytesAfter, bytesBefore,
                100.0 * double(bytesBefore - bytesAfter) / double(bytesBefore), secondsAfter,
                secondsBefore, 100.0 * (secondsBefore - secondsAfter) / secondsBefore);
    std::printf("real speech dropped: %d of %d spoken clips\n", speechDropped, speechClips);
    std::filesystem::remove_all(dir);
    // Only dropped speech fails the exit status; wrong verdicts and invented phrases left are only
    // printed.
    return speechDropped == 0 ? 0 : 1;
}

}  // namespace
}  // namespace plim

int main() {
    return plim::runBench();
}
