// The recorder's costs on the real sound server of the test desktop:
//   1. CPU time of a recording (capture + encode + 15 level reads a second) as a share of one
//      core, while white noise plays (the encoder's busiest input). Goal: <= 3 %.
//   2. How long stop() takes to return with a complete file after 10 minutes of audio.
//      Goal: <= 50 ms. Ten real minutes are not waited for: stop() is the capture stream's
//      teardown plus the encoder's finish (last frame, flush, trailer, close), and only the
//      finish grows with the length of the file. So the teardown is timed on a real
//      recording, and the finish on a file that was fed 10 minutes of noise as fast as the
//      encoder takes it; their sum is the figure.
// Usage: scripts/desktop-session -- build/default/bench/audio/audio_bench [recording seconds]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioRecorder.hpp"
#include "platform/linux/audio/AacFileWriter.hpp"
#include "platform/linux/audio/PulseCapture.hpp"
#include "platform/linux/audio/PulseCaptureDevice.hpp"
#include "support/Subprocess.hpp"
#include "support/ThreadedMainLoop.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace desktop = plim::linux_desktop;

constexpr int sampleRate = 44100;

double seconds(SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// CPU seconds the sound server has used so far, or -1 when it cannot be read.
double soundServerCpuSeconds() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return -1;
    std::ifstream pidFile(std::string(runtime) + "/pulse/pid");
    long pid = 0;
    if (!(pidFile >> pid)) return -1;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    if (fields.size() < 13) return -1;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// A freshly started virtual microphone delivers nothing for about 2 s.
bool waitForMicrophone() {
    std::atomic<std::size_t> samples{0};
    auto capture = desktop::PulseCapture::connect(
        sampleRate, [&samples](const float*, std::size_t n) { samples += n; });
    if (!capture || !capture.value()->start()) return false;
    const auto end = SteadyClock::now() + 10s;
    while (samples < sampleRate / 4 && SteadyClock::now() < end) std::this_thread::sleep_for(10ms);
    capture.value()->stop();
    return samples >= sampleRate / 4;
}

}  // namespace

int main(int argc, char** argv) {
    const int recordingSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    char folder[] = "/tmp/plim-audio-bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::filesystem::path dir = folder;
    if (!waitForMicrophone()) {
        std::fprintf(stderr,
                     "no audio from the default input: run inside scripts/desktop-session\n");
        return 1;
    }

    // 1. A real recording with noise playing.
    const auto noise = dir / "noise.wav";
    if (plim::test::run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", noise, "synth",
                         std::to_string(recordingSeconds + 5), "whitenoise", "vol", "0.5"})
            .exitCode != 0)
        return 1;
    auto player =
        std::make_unique<plim::test::Background>(std::vector<std::string>{"paplay", noise});
    std::this_thread::sleep_for(500ms);

    desktop::LinkedAacEncoder encoder;
    desktop::PulseCaptureDeviceFactory devices(encoder);
    plim::test::ThreadedMainLoop loop;
    plim::AudioRecorder recorder(devices, loop);
    const auto file = dir / "plim-bench.m4a";
    const double cpuBefore = processCpuSeconds();
    const double serverBefore = soundServerCpuSeconds();
    const auto started = SteadyClock::now();
    if (auto ok = recorder.start(file); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().errorDescription().c_str());
        return 1;
    }
    double levelSum = 0;
    int reads = 0;
    for (auto next = started; next < started + std::chrono::seconds(recordingSeconds);) {
        next += std::chrono::microseconds(1000000 / 15);
        std::this_thread::sleep_until(next);
        levelSum += recorder.meterLevel();
        ++reads;
    }
    const auto stopping = SteadyClock::now();
    const auto finished = recorder.stop();
    const auto stopped = SteadyClock::now();
    if (!finished) std::fprintf(stderr, "%s\n", finished.error().errorDescription().c_str());
    const double cpu = processCpuSeconds() - cpuBefore;
    const double serverAfter = soundServerCpuSeconds();
    const double wall = seconds(stopped - started);
    player.reset();

    std::printf("recording: %.1f s of noise, %d level reads (mean level %.2f), file %.0f kB\n",
                wall, reads, levelSum / reads, double(std::filesystem::file_size(file)) / 1000);
    std::printf("  CPU of this process: %.3f s = %.2f %% of one core (goal <= 3 %%: %s)\n", cpu,
                100 * cpu / wall, cpu / wall <= 0.03 ? "met" : "MISSED");
    if (serverBefore >= 0 && serverAfter >= 0)
        std::printf("  sound server meanwhile (not ours, for scale): %.2f %% of one core\n",
                    100 * (serverAfter - serverBefore) / wall);
    std::printf("  stop() after %.0f s: %.2f ms\n", wall, 1000 * seconds(stopped - stopping));

    // 2a. The stream's teardown alone, on short real recordings. It ends with a thread join,
    // so a busy machine shows in the worst case.
    std::vector<double> teardowns;
    for (int i = 0; i < 10; ++i) {
        auto capture = desktop::PulseCapture::connect(sampleRate, [](const float*, std::size_t) {});
        if (!capture || !capture.value()->start()) return 1;
        std::this_thread::sleep_for(300ms);
        const auto t0 = SteadyClock::now();
        capture.value()->stop();
        teardowns.push_back(1000 * seconds(SteadyClock::now() - t0));
    }
    std::sort(teardowns.begin(), teardowns.end());
    const double teardownMedian = teardowns[teardowns.size() / 2];
    std::printf("capture teardown over %zu runs: median %.2f ms, worst %.2f ms\n", teardowns.size(),
                teardownMedian, teardowns.back());

    // 2b. The encoder's finish after 10 minutes of audio, fed faster than real time in the
    // server's 20 ms pieces.
    {
        auto writer = desktop::AacFileWriter::create(sampleRate, 64000);
        const auto longFile = dir / "plim-ten-minutes.m4a";
        const int fd = ::open(longFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (!writer || !writer.value()->begin(fd)) return 1;
        std::minstd_rand random(42);
        std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
        std::vector<float> piece(sampleRate / 50);
        const long long total = 600LL * sampleRate;
        const auto feeding = SteadyClock::now();
        for (long long done = 0; done < total; done += static_cast<long long>(piece.size())) {
            for (auto& s : piece) s = sample(random);
            writer.value()->write(piece.data(), piece.size());
        }
        const double fed = seconds(SteadyClock::now() - feeding);
        const auto t0 = SteadyClock::now();
        const bool complete = writer.value()->finish();
        ::close(fd);
        const double finishMs = 1000 * seconds(SteadyClock::now() - t0);
        std::printf("10 min of audio encoded in %.1f s (%.0fx real time), file %.1f MB\n", fed,
                    600 / fed, double(std::filesystem::file_size(longFile)) / 1e6);
        std::printf("  finish after 10 min: %.2f ms%s\n", finishMs, complete ? "" : " (FAILED)");
        const double typical = teardownMedian + finishMs, worst = teardowns.back() + finishMs;
        std::printf(
            "stop() after 10 min = teardown + finish: median %.2f ms, worst %.2f ms (goal <= 50 "
            "ms: %s)\n",
            typical, worst, typical <= 50 ? "met" : "MISSED");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
