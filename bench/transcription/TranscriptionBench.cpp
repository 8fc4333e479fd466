// Uploads a 25,000,000-byte recording to a loopback server through TranscriptionClient and
// through `curl -F`, side by side, and prints the wall-time ratio and how much this process's
// peak resident memory grows during an upload.
//
// The server runs in a child process so that its own buffers do not count towards ours.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/Uuid.hpp"
#include "support/ThreadedMainLoop.hpp"
#include "transcription/TranscriptionClient.hpp"

// Declared for posix_spawnp in runCurl, which hands curl this process's environment unchanged.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using plim::Clock;

constexpr std::size_t fileSize = 25'000'000;
// Odd, so median() returns the true middle value: with 5 times sorted, the index is 5 / 2 = 2.
constexpr int rounds = 5;

// Starts the server in a child and returns its pid and port. Called before any thread exists.
std::pair<pid_t, int> startServer() {
    // The pipe carries the port the child binds back to the parent, since the port is chosen only
    // after the fork.
    int ports[2];
    if (::pipe(ports) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        httplib::Server server;
        server.set_tcp_nodelay(true);
        // Every POST path is accepted. The handler only counts body bytes: through the content
        // callback for multipart forms, where each part header is accepted and ignored, and
        // through the plain reader otherwise.
        server.Post(".*", [](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read) {
            std::size_t received = 0;
            const auto count = [&received](const char*, std::size_t n) {
                received += n;
                return true;
            };
            if (request.is_multipart_form_data()) {
                read([](const httplib::MultipartFormData&) { return true; }, count);
            } else {
                read(count);
            }
            // The reply is JSON whose text field names the byte count; 25000000 bytes counted
            // gives {"text":"received 25000000"}, which main prints once as the server's reply.
            response.set_content(R"({"text":"received )" + std::to_string(received) + "\"}",
                                 "application/json");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        (void)!::write(ports[1], &port, sizeof port);
        server.listen_after_bind();
        // _Exit ends the child without running the destructors or atexit handlers it inherited
        // from the parent.
        std::_Exit(0);
    }
    int port = 0;
    // A short read or a port of zero or less ends the benchmark with status 1.
    if (::read(ports[0], &port, sizeof port) != sizeof port || port <= 0) std::exit(1);
    ::close(ports[0]);
    ::close(ports[1]);
    return {child, port};
}

// Bytes of a "VmRSS"/"VmHWM" line of /proc/self/status.
long long statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Lines read like "VmHWM:    2048 kB". stoll skips the spaces and stops at " kB", so this
        // returns 2048 * 1024 = 2097152. A missing key gives -1.
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    return -1;
}

// Starts a new peak: from here on VmHWM counts from the current resident size.
bool resetPeak() {
    // Writing 5 to clear_refs resets the peak resident size. A refused write makes the flush
    // report false, which main turns into "not measurable".
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Takes the vector by value, so sorting leaves the caller's copy alone. For an even count it
    // returns the upper of the two middle values.
    return values[values.size() / 2];
}

double runCurl(const std::filesystem::path& file, const std::string& url) {
    const std::string form = "file=@" + file.string() + ";filename=dictation.m4a;type=audio/mp4";
    std::vector<std::string> args{"curl", "-sS",
                                  "-o",   "/dev/null",
                                  "-H",   "Authorization: Bearer bench",
                                  "-F",   "model=whisper-1",
                                  "-F",   form,
                                  url};
    std::vector<char*> argv;
    // posix_spawnp needs a null-terminated array of non-const char*, so the pointers come from the
    // strings in args, which must outlive the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The measured time includes starting the curl process, not only the upload.
    const auto started = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl could not be started\n");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto elapsed = Clock::now() - started;
    // A curl killed by a signal, or one with a nonzero exit code, aborts the whole benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return seconds(elapsed);
}

}  // namespace

int main() {
    const auto [server, port] = startServer();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    const auto file = std::filesystem::temp_directory_path() /
                      ("plim-bench-" + plim::Uuid::random().uuidString() + ".m4a");
    {
        std::string bytes(fileSize, '\0');
        // Each byte is i * 131 mod 251: 0, 131, 11, 142 and so on. The file therefore holds varied
        // values from 0 to 250 rather than a run of zeros.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        std::ofstream(file, std::ios::binary) << bytes;
    }

    plim::test::ThreadedMainLoop loop;
    plim::TranscriptionClient client(loop);
    // value() is taken without a check; the origin is a loopback http URL built just above.
    const auto configuration = plim::EndpointConfiguration::make(origin + "/v1", "whisper-1");

    std::vector<double> curlTimes;
    std::vector<double> clientTimes;
    long long largestGrowth = 0;
    bool peakMeasured = true;
    for (int round = 0; round < rounds; ++round) {
        // In each round curl and the client upload the same file to the same server.
        curlTimes.push_back(runCurl(file, origin + "/v1/audio/transcriptions"));

        // Once any reset fails, peakMeasured stays false for the rest of the run.
        peakMeasured = resetPeak() && peakMeasured;
        const long long before = statusBytes("VmRSS");
        std::optional<plim::Result<std::string, plim::Error>> outcome;
        const auto started = Clock::now();
        client.transcribe(
            file, configuration.value(), "bench", {},
            [&](plim::Result<std::string, plim::Error> result) { outcome = std::move(result); });
        // Runs the loop until the callback stores a result, for at most 120 s. On timeout, outcome
        // stays empty and the round reports "no outcome".
        loop.runUntil([&] { return outcome.has_value(); }, 120s);
        clientTimes.push_back(seconds(Clock::now() - started));
        // Growth is the peak after the upload minus the resident size just before it. The largest
        // growth over all rounds is reported.
        largestGrowth = std::max(largestGrowth, statusBytes("VmHWM") - before);
        if (!outcome || !outcome->ok()) {
            std::fprintf(stderr, "upload failed: %s\n",
                         outcome ? plim::describe(outcome->error()).c_str() : "no outcome");
            break;
        }
        // Only the first round's reply is printed.
        if (round == 0) std::printf("server's reply: %s\n", outcome->value().c_str());
    }
    std::filesystem::remove(file);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    // A failed upload breaks the loop early and leaves fewer client times. The run then ends with
    // 1 after cleanup and prints no summary.
    if (clientTimes.size() != rounds) return 1;

    const double curlMedian = median(curlTimes);
    const double clientMedian = median(clientTimes);
    std::printf("upload of %zu bytes to %s, median of %d rounds each\n", fileSize, origin.c_str(),
                rounds);
    std::printf("  curl -F:    %8.1f ms\n", curlMedian * 1000);
    std::printf("  transcribe: %8.1f ms\n", clientMedian * 1000);
    std::printf("  ratio transcribe / curl: %.3f (goal <= 1.05)\n", clientMedian / curlMedian);
    if (peakMeasured) {
        std::printf(
            "  peak resident growth during an upload: %lld bytes = file + %lld "
            "(goal <= file + 1000000)\n",
            largestGrowth, largestGrowth - static_cast<long long>(fileSize));
    } else {
        std::printf("  peak resident growth: not measurable (/proc/self/clear_refs refused)\n");
    }
    return 0;
}
