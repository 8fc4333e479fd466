// What the real program costs on the test desktop, each figure printed beside its goal:
//   - exec -> icon docked in the tray;
//   - idle: resident memory and threads 10 s after docking, CPU time and context switches of
//     all threads over the first minute after docking (from its first second on);
//   - a dictation: click -> recording (the first one loads the recorder), resident memory and
//     threads while recording, stop click -> first byte of the upload at a local endpoint that
//     timestamps it, also right after another X client walked the whole window tree;
//   - resident memory after 1, 10 and 100 dictations;
//   - trigger -> first sample, for a click, the shortcut, `plim start` and push-to-talk: a chirp
//     starts on the speaker that the session's virtual microphone hears at the trigger, and what
//     is missing of it at the start of the uploaded recording is audio heard after the trigger
//     and lost (goal: none);
//   - optionally, stop click -> first byte after a long recording (--long-recording 600);
//   - optionally, long use (--long-use 500): that many short dictations, a mix of successes and
//     failures (server errors, a refused token, unreadable and empty replies), with resident
//     memory, open descriptors, threads and files left behind printed every 50.
// Clicks are synthesized with XTest on the docked icon; the transcripts go into a focused GTK
// field. Run by hand inside the desktop session:
//   scripts/desktop-session -- build/default/bench/footprint/footprint_bench
//       [--dictations 100] [--long-recording SECONDS] [--long-use CYCLES] [--program PATH]
//       [--idle no]
// (--idle no starts dictating as soon as the icon has docked.)

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pulse/simple.h>

#include <cmath>

#include "StallProbe.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/SettingsStore.hpp"
#include "support/X11Probe.hpp"

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using plim::test::ScreenRect;

double ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, const std::string& figure, const std::string& goal,
            std::optional<bool> met = std::nullopt) {
    std::printf("  %-62s %-18s goal %-20s %s\n", what, figure.c_str(), goal.c_str(),
                !met ? "" : (*met ? "met" : "MISSED"));
    std::fflush(stdout);
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// ---- the program and its helpers as child processes, each stopped by its own pid

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
        }
        for (const auto& [name, value] : env) {
            if (!value.empty()) environment.push_back(name + "=" + value);
        }
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        started_ = SteadyClock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        reader_ = std::thread([this] { read(); });
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdin_);
        reader_.join();
        ::close(stdout_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    SteadyClock::time_point started() const { return started_; }
    void send(const std::string& line) {
        (void)!::write(stdin_, (line + "\n").data(), line.size() + 1);
    }

    // Reaps the process once it has ended; when it ended (to within a millisecond).
    std::optional<SteadyClock::time_point> waitForExit(SteadyClock::duration timeout) {
        for (const auto end = SteadyClock::now() + timeout; SteadyClock::now() < end;) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return SteadyClock::now();
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    std::vector<std::string> linesFrom(std::size_t from) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (std::size_t i = from; i < lines_.size(); ++i) lines.push_back(lines_[i].first);
        return lines;
    }

    std::size_t lineCount() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    // The first line from `from` on that starts with `prefix` and when it came.
    std::optional<std::pair<std::string, SteadyClock::time_point>> await(
        const std::string& prefix, std::size_t from, SteadyClock::duration timeout = 15s) {
        std::unique_lock lock(mutex_);
        std::optional<std::pair<std::string, SteadyClock::time_point>> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].first.rfind(prefix, 0) == 0) {
                    found = lines_[i];
                    return true;
                }
            }
            return closed_;
        });
        return found;
    }

private:
    void read() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            const auto now = SteadyClock::now();
            pending.append(buffer, std::size_t(n));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                lines_.emplace_back(pending.substr(0, end), now);
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    SteadyClock::time_point started_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, SteadyClock::time_point>> lines_;
    bool closed_ = false;
};

// ---- a speech-to-text endpoint that notes when each request's first byte arrives

class Endpoint {
public:
    Endpoint() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::exit(2);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Endpoint() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    // The recording in the latest request's multipart body: the bytes of its file part.
    std::string lastRecording() {
        std::lock_guard lock(mutex_);
        const auto part = lastBody_.find("filename=");
        if (part == std::string::npos) return {};
        const auto start = lastBody_.find("\r\n\r\n", part);
        const auto boundary = lastBody_.substr(0, lastBody_.find("\r\n"));
        const auto end = lastBody_.find("\r\n" + boundary, start);
        if (start == std::string::npos || end == std::string::npos) return {};
        return lastBody_.substr(start + 4, end - start - 4);
    }
    // From now on, requests get a rotation of replies of which four in ten are failures.
    void mixFailures() { mixFailures_ = true; }
    // When the first byte of the first request after `after` arrived.
    std::optional<SteadyClock::time_point> firstByteAfter(SteadyClock::time_point after,
                                                          SteadyClock::duration timeout = 15s) {
        std::unique_lock lock(mutex_);
        std::optional<SteadyClock::time_point> found;
        changed_.wait_for(lock, timeout, [&] {
            for (auto t : firstBytes_) {
                if (t >= after) {
                    found = t;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            while (answer(connection)) {
            }
            ::close(connection);
        }
    }

    // One request and its reply; false when the connection is done.
    bool answer(int connection) {
        std::string request;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            if (request.empty()) {
                std::lock_guard lock(mutex_);
                firstBytes_.push_back(SteadyClock::now());
                changed_.notify_all();
            }
            request.append(buffer, std::size_t(n));
            headerEnd = request.find("\r\n\r\n");
        }
        std::size_t contentLength = 0;
        std::string lower = request.substr(0, headerEnd);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (auto at = lower.find("content-length:"); at != std::string::npos)
            contentLength = std::stoul(lower.substr(at + 15));
        std::string body = request.substr(headerEnd + 4);
        while (body.size() < contentLength) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            body.append(buffer, std::size_t(n));
        }
        {
            std::lock_guard lock(mutex_);
            lastBody_ = std::move(body);
        }
        std::string status = "200 OK";
        std::string json = R"({"text":"footprint"})";
        if (mixFailures_) {
            switch (requests_++ % 10) {
                case 6:
                    status = "500 Internal Server Error";
                    break;  // kept for a retry
                case 7:
                    status = "401 Unauthorized";
                    break;  // deleted
                case 8:
                    json = R"({"text":)";
                    break;  // unreadable, kept
                case 9:
                    json = R"({"text":""})";
                    break;  // empty transcript
                default:
                    break;
            }
        }
        const std::string reply = "HTTP/1.1 " + status +
                                  "\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  std::to_string(json.size()) + "\r\n\r\n" + json;
        return ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) ==
               ssize_t(reply.size());
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> mixFailures_{false};
    unsigned requests_ = 0;  // the server thread's own
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SteadyClock::time_point> firstBytes_;
    std::string lastBody_;
};

// ---- a sound at the trigger, found again in the uploaded recording

// Plays on the session's speaker (which its virtual microphone hears) silence until told, then
// a rising chirp of `soundLength`: the stream is open and flowing beforehand, with a short
// buffer, so the sound starts at the call and not when a player program would have started.
// Each stretch of a chirp is unlike every other, so any part of it found in the upload says how
// long after the trigger it was heard; a steady tone only says that it was heard, and the
// recording's end (which the speech trimmer cuts after the last sound it takes for speech)
// then had to stand in for its start.
class ChirpPlayer {
public:
    static constexpr auto soundLength = 2000ms;
    static constexpr int rate = 44100;
    static constexpr long length = rate * soundLength.count() / 1000;

    // The sound's n-th sample: 400 Hz rising to 3.4 kHz, loud enough to be heard as speech.
    static float sample(long n) {
        constexpr double from = 400, to = 3400;
        const double t = double(n) / rate;
        const double sweep = (to - from) / std::chrono::duration<double>(soundLength).count();
        return float(0.5 * std::sin(2 * M_PI * (from * t + sweep * t * t / 2)));
    }

    ChirpPlayer() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
        pa_buffer_attr buffering{};
        buffering.maxlength = std::uint32_t(-1);
        buffering.tlength = std::uint32_t(pa_usec_to_bytes(10000, &spec));
        buffering.prebuf = std::uint32_t(-1);
        buffering.minreq = std::uint32_t(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "footprint", PA_STREAM_PLAYBACK, nullptr, "trigger sound",
                                &spec, nullptr, &buffering, &error);
        if (stream_) thread_ = std::thread([this] { play(); });
    }
    ~ChirpPlayer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    explicit operator bool() const { return stream_ != nullptr; }
    void start() {
        requestedAt_ = SteadyClock::now().time_since_epoch().count();
        requested_ = true;
    }
    // How long after the last start() the chirp's first sample reached the speaker, in ms: a
    // voice reaches the microphone at once, so this much of the chirp's start was never there
    // to be lost.
    double delay() const { return delay_; }

private:
    void play() {
        constexpr int chunk = rate / 200;  // 5 ms
        std::vector<float> samples(chunk);
        long startedAt = -1;
        long written = 0;
        while (!stopping_) {
            if (requested_.exchange(false)) {
                startedAt = written;
                int error = 0;
                const pa_usec_t queued = pa_simple_get_latency(stream_, &error);
                const auto taken = SteadyClock::now().time_since_epoch().count() - requestedAt_;
                delay_ = double(taken) / 1e6 + double(queued) / 1e3;
            }
            for (int i = 0; i < chunk; ++i) {
                const long n = written + i - startedAt;
                samples[std::size_t(i)] = startedAt >= 0 && n >= 0 && n < length ? sample(n) : 0.0f;
            }
            int error = 0;
            if (pa_simple_write(stream_, samples.data(), samples.size() * sizeof(float), &error) <
                0)
                return;
            written += chunk;
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> requested_{false};
    std::atomic<SteadyClock::rep> requestedAt_{0};
    std::atomic<double> delay_{0};
};

// How much of the chirp that began at the trigger is missing from the start of `recording` (an
// .m4a file's bytes), in ms: a stretch just after the first loud sample in the file is matched
// against the whole chirp, and where in the chirp it lies says where the chirp began, before
// the file's first sample when some was lost. Negative when the file has silence before the
// chirp (nothing lost); none when no chirp is in the file.
std::optional<double> lostAtTheStart(const std::string& recording,
                                     const std::filesystem::path& scratch) {
    const auto file = scratch / "trigger.m4a";
    std::ofstream(file, std::ios::binary) << recording;
    const std::string command = "ffmpeg -nostdin -v error -i '" + file.string() +
                                "' -f f32le -ac 1 -ar 44100 - 2>/dev/null";
    FILE* decoded = ::popen(command.c_str(), "r");
    if (!decoded) return std::nullopt;
    std::vector<float> samples;
    float buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, sizeof(float), 4096, decoded)) > 0)
        samples.insert(samples.end(), buffer, buffer + n);
    ::pclose(decoded);
    const auto loud =
        std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) >= 0.1f; });
    // Past the encoder's soft attack, a window of ~93 ms.
    constexpr long skip = ChirpPlayer::rate / 100, window = 4096;
    const long at = long(loud - samples.begin()) + skip;
    if (loud == samples.end() || at + window > long(samples.size())) return std::nullopt;
    std::vector<float> chirp(std::size_t(ChirpPlayer::length));
    for (long i = 0; i < ChirpPlayer::length; ++i) chirp[std::size_t(i)] = ChirpPlayer::sample(i);
    long bestLag = -1;
    double best = 0;
    for (long lag = 0; lag + window <= ChirpPlayer::length; ++lag) {
        double sum = 0;
        for (long i = 0; i < window; ++i)
            sum += double(samples[std::size_t(at + i)]) * chirp[std::size_t(lag + i)];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    // A match far below a clean copy's (0.5 * 0.5 * window / 2 for a gain of one) is no chirp.
    if (bestLag < 0 || best < 0.1 * window * 0.125) return std::nullopt;
    // Where the chirp's first sample is (or would have been) in the file.
    const long began = at - bestLag;
    return -double(began) * 1000.0 / ChirpPlayer::rate;
}

// ---- what /proc tells about a process

struct Usage {
    double cpuSeconds = 0;
    // Per thread id: its name and its context switches so far.
    std::map<std::string, std::pair<std::string, long long>> threads;
};

// The wake-ups between two looks: every switch of a thread seen both times or only at the end,
// and one for each thread that ended meanwhile (it woke up to end). Each thread that had any is
// listed.
long long wakeupsBetween(const Usage& before, const Usage& after) {
    long long total = 0;
    for (const auto& [tid, thread] : after.threads) {
        const auto earlier = before.threads.find(tid);
        const long long n =
            thread.second - (earlier == before.threads.end() ? 0 : earlier->second.second);
        if (n != 0) std::printf("    thread %s (%s): %lld\n", thread.first.c_str(), tid.c_str(), n);
        total += n;
    }
    for (const auto& [tid, thread] : before.threads) {
        if (after.threads.count(tid)) continue;
        std::printf("    thread %s (%s): ended\n", thread.first.c_str(), tid.c_str());
        ++total;
    }
    return total;
}

long long statusField(const std::string& file, const std::string& key) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return -1;
}

double residentMB(pid_t pid) {
    return double(statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS")) / 1024;
}

long long threads(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "Threads");
}

// Entries of `folder` whose name starts with `prefix`.
long long entries(const std::filesystem::path& folder, const std::string& prefix = "") {
    std::error_code ignored;
    long long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        n += entry.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

Usage usage(pid_t pid) {
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    {
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        u.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    for (const auto& task : std::filesystem::directory_iterator(base + "/task")) {
        const std::string status = task.path() / "status";
        const long long n = statusField(status, "voluntary_ctxt_switches") +
                            statusField(status, "nonvoluntary_ctxt_switches");
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        u.threads[task.path().filename().string()] = {name, n};
    }
    return u;
}

// ---- the X display: clicks, and a client that walks the whole window tree

class XClient {
public:
    XClient() : display_(XOpenDisplay(nullptr)) {
        if (!display_) std::exit(2);
    }
    ~XClient() { XCloseDisplay(display_); }

    // Presses and releases the primary button at `where`, right after `before` ran; answers
    // when the press was sent.
    SteadyClock::time_point click(const ScreenRect& where,
                                  const std::function<void()>& before = {}) {
        XTestFakeMotionEvent(display_, -1, where.centerX(), where.centerY(), 0);
        XSync(display_, False);
        std::this_thread::sleep_for(30ms);
        if (before) before();
        const auto pressed = SteadyClock::now();
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
        return pressed;
    }
    // Presses (or releases) the keys named, in order, after `before` ran; answers when sent.
    SteadyClock::time_point keys(const std::vector<const char*>& names, bool down,
                                 const std::function<void()>& before = {}) {
        if (before) before();
        const auto sent = SteadyClock::now();
        for (const char* name : names) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name)),
                              down ? True : False, 0);
        }
        XFlush(display_);
        return sent;
    }
    // The pointer goes elsewhere, as the user's would, so no tooltip waits on the icon.
    void moveAway() {
        XTestFakeMotionEvent(display_, -1, 600, 300, 0);
        XSync(display_, False);
    }

    // What `xdotool search` or `xwininfo -tree -root` do: every window, its name and its pid.
    int walkTree() {
        const Atom pid = XInternAtom(display_, "_NET_WM_PID", False);
        int visited = 0;
        std::function<void(Window)> walk = [&](Window window) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return;
            for (unsigned int i = 0; i < count; ++i) {
                ++visited;
                char* name = nullptr;
                if (XFetchName(display_, children[i], &name) && name) XFree(name);
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, children[i], pid, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data);
                if (data) XFree(data);
                walk(children[i]);
            }
            if (children) XFree(children);
        };
        walk(DefaultRootWindow(display_));
        return visited;
    }

private:
    ::Display* display_;
};

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// One dictation from the icon into whatever has focus, 0.5 s long; the outcome's tooltip.
std::optional<std::string> dictateOnce(Child& plim, XClient& x, const ScreenRect& icon) {
    const std::size_t from = plim.lineCount();
    x.click(icon);
    x.moveAway();
    const auto recording = plim.await("tooltip\tPlim: Recording", from, 40s);
    if (!recording) return std::nullopt;
    std::this_thread::sleep_until(recording->second + 500ms);
    const std::size_t beforeStop = plim.lineCount();
    x.click(icon);
    x.moveAway();
    if (!plim.await("tooltip\tPlim: Ready", beforeStop, 40s)) return std::nullopt;
    // The last tooltip before the return to rest.
    std::optional<std::string> outcome;
    for (const auto& line : plim.linesFrom(beforeStop)) {
        if (line == "tooltip\tPlim: Ready") break;
        if (line.rfind("tooltip\t", 0) == 0) outcome = line.substr(8);
    }
    return outcome;
}

// The longest time the program's main loop did not turn while it met each difficult peer of a
// real desktop, and how fast it answered a cancel and a termination signal meanwhile. Ends the
// program (the last case is SIGTERM).
bool stallCases(Child& plim, const ScreenRect& icon, Child& field) {
    using plim::bench::ClipboardOwner;
    using plim::bench::LoopProbe;
    std::printf(
        "the main loop's longest gap (goal: the stop button, cancel and SIGTERM answered "
        "at once)\n");
    XClient x;
    LoopProbe probe;
    auto gap = [&](const char* what, const std::function<std::optional<std::string>()>& run) {
        probe.start();
        const auto outcome = run();
        const auto figures = probe.stop();
        report(what, format("%.1f ms", figures.longestMs), "<= 50 ms",
               figures.failures == 0 && figures.longestMs <= 50);
        std::printf("    outcome: %s\n", outcome ? outcome->c_str() : "(none: it never ended)");
        if (figures.failures > 0) {
            std::printf("    %zu calls failed, the first with: %s\n", figures.failures,
                        figures.firstError.c_str());
        }
    };
    auto focus = [&](const std::string& name) {
        const std::size_t from = field.lineCount();
        field.send("focus " + name);
        return field.await("focused " + name, from).has_value();
    };

    if (!focus("text")) return false;
    gap("a dictation into a GTK field", [&] { return dictateOnce(plim, x, icon); });
    // The paste target shows what it was last pasted: each paste case starts it empty, or the
    // same transcript pasted twice would leave it as it was, which reads as a paste that failed.
    auto emptyPasteField = [&] {
        const std::size_t from = field.lineCount();
        field.send("set paste ");
        return field.await("set paste", from).has_value();
    };
    if (!focus("paste") || !emptyPasteField()) return false;
    {
        ClipboardOwner owner(ClipboardOwner::Kind::dozenImageFormats, 2 << 20);
        gap("a paste over a picture in 12 formats of 2 MB",
            [&] { return dictateOnce(plim, x, icon); });
    }
    if (!emptyPasteField()) return false;
    {
        ClipboardOwner owner(ClipboardOwner::Kind::neverAnswers);
        gap("a paste over a clipboard owner that never answers",
            [&] { return dictateOnce(plim, x, icon); });
    }
    {
        char folderTemplate[] = "/tmp/plim-stall.XXXXXX";
        if (!::mkdtemp(folderTemplate)) return false;
        const std::filesystem::path document = std::filesystem::path(folderTemplate) / "long.txt";
        {
            std::ofstream out(document);
            const std::string line(79, 'x');
            for (int i = 0; i < 5 * 1024 * 1024 / 80; ++i) out << line << '\n';
        }
        Child editor({"/usr/bin/mousepad", document.string()}, {});
        const std::string activate =
            "timeout 30 xdotool search --sync --onlyvisible --name long.txt windowactivate "
            "--sync >/dev/null 2>&1";
        if (std::system(activate.c_str()) == 0) {
            // A 5 MB file takes Mousepad about 1.4 s to load before its text view has focus.
            std::this_thread::sleep_for(3s);
            gap("a dictation into a 5 MB document (Mousepad)",
                [&] { return dictateOnce(plim, x, icon); });
        } else {
            report("a dictation into a 5 MB document (Mousepad)", "not run", "(Mousepad?)");
        }
        std::error_code ignored;
        std::filesystem::remove_all(folderTemplate, ignored);
    }
    if (!focus("text")) return false;
    {
        const std::size_t from = field.lineCount();
        field.send("busy 700");
        if (!field.await("busy", from)) return false;
        gap("a dictation into a busy application (700 ms of every second)",
            [&] { return dictateOnce(plim, x, icon); });
    }

    // The keyring daemon stopped (as a swapped-out or hung one is) while a dictation starts.
    const auto keyring = plim::bench::ownerOf("org.freedesktop.secrets");
    if (!keyring) {
        report("the keyring daemon stopped", "not run", "(no Secret Service on the bus)");
        return true;
    }
    {
        ::kill(*keyring, SIGSTOP);
        plim::bench::TimedCall cancelled;
        std::size_t afterCancel = 0;
        gap("a start with the keyring daemon stopped", [&]() -> std::optional<std::string> {
            x.click(icon);
            x.moveAway();
            std::this_thread::sleep_for(2s);
            cancelled = plim::bench::timedControlCall("Cancel");
            afterCancel = plim.lineCount();
            return std::string("cancelled");
        });
        report("  'plim cancel' answered after", format("%.1f ms", cancelled.waitedMs), "<= 50 ms",
               !cancelled.error && cancelled.waitedMs <= 50);
        if (cancelled.error) std::printf("    with the error: %s\n", cancelled.error->c_str());
        ::kill(*keyring, SIGCONT);
        const bool wentOn = plim.await("tooltip\tPlim: Recording", afterCancel, 5s).has_value();
        report("  after the daemon resumed", wentOn ? "recording" : "stayed cancelled",
               "stayed cancelled", !wentOn);
        if (wentOn) plim::bench::timedControlCall("Cancel");
        plim.await("tooltip\tPlim: Ready", afterCancel, 10s);
    }
    {
        ::kill(*keyring, SIGSTOP);
        x.click(icon);
        x.moveAway();
        std::this_thread::sleep_for(1s);
        const auto signalled = SteadyClock::now();
        ::kill(plim.pid(), SIGTERM);
        const auto ended = plim.waitForExit(30s);
        ::kill(*keyring, SIGCONT);
        report("SIGTERM with the keyring daemon stopped: exit after",
               ended ? format("%.1f ms", ms(*ended - signalled)) : std::string("no exit in 30 s"),
               "<= 50 ms", ended && ms(*ended - signalled) <= 50);
    }
    return true;
}

// Saves the settings as the settings window does and waits here for the keyring's answer: the
// store answers through this thread's GLib main context, which nothing else turns in the bench.
bool savedAndWaited(plim::SettingsStore& settings, const std::string& token) {
    std::optional<bool> saved;
    settings.save(token, [&saved](const auto& outcome) { saved = outcome.ok(); });
    const auto deadline = SteadyClock::now() + 60s;
    while (!saved && SteadyClock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return saved.value_or(false);
}

int main(int argc, char** argv) {
    int dictations = 100;
    int longRecording = 0;
    int longUse = 0;
    bool idle = true;
    bool stalls = true;
    std::string program = PLIM_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dictations") dictations = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--long-recording") longRecording = std::atoi(argv[i + 1]);
        if (option == "--long-use") longUse = std::atoi(argv[i + 1]);
        if (option == "--program") program = argv[i + 1];
        if (option == "--idle") idle = std::string(argv[i + 1]) != "no";
        if (option == "--stalls") stalls = std::string(argv[i + 1]) != "no";
    }
    const char* display = std::getenv("DISPLAY");
    const char* tray = std::getenv("PLIM_TRAY_PID");
    if (!display || !tray) {
        std::fprintf(stderr, "run inside scripts/desktop-session\n");
        return 1;
    }
    const long trayPid = std::atol(tray);
    plim::test::X11Probe probe(display);
    for (auto end = SteadyClock::now() + 10s; !probe.trayHostPresent();) {
        if (SteadyClock::now() > end) return 1;
        std::this_thread::sleep_for(20ms);
    }

    // The endpoint and the settings, stored the way the settings window stores them.
    Endpoint endpoint;
    std::random_device random;
    const std::string token = "footprint-" + std::to_string(random()) + std::to_string(random());
    {
        namespace desktop = plim::linux_desktop;
        desktop::QtUserDefaults defaults(desktop::QtUserDefaults::defaultPath());
        desktop::LibsecretStore secrets;
        desktop::XdgAutostartLoginItem loginItem(desktop::XdgAutostartLoginItem::defaultPath(),
                                                 program);
        plim::SettingsStore settings(defaults, secrets, loginItem);
        settings.setBaseURL("http://127.0.0.1:" + std::to_string(endpoint.port()) + "/v1");
        settings.setModel("footprint");
        settings.setAutoInsert(true);
        // For the push-to-talk trigger's figure.
        defaults.setString("pushToTalk", "Ctrl+Alt+space");
        if (!savedAndWaited(settings, token)) {
            std::fprintf(stderr, "could not store the settings\n");
            return 1;
        }
    }

    // The user's field, focused.
    Child field({"/usr/bin/python3", PLIM_SOURCE_DIR "/tests/insertion/apps/gtk_fields.py"}, {});
    if (!field.await("ready", 0, 20s)) return 1;
    field.send("focus text");
    if (!field.await("focused text", 0)) return 1;

    std::printf("%s\n", program.c_str());
    // Recordings in flight and kept ones in folders of this run, to count what is left.
    char folderTemplate[] = "/tmp/plim-footprint.XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::filesystem::path folders = folderTemplate;
    std::filesystem::create_directories(folders / "tmp");
    Child plim({program}, {{"PLIM_TRACE_STATUS", "1"},
                           {"WAYLAND_DISPLAY", ""},
                           {"TMPDIR", folders / "tmp"},
                           {"XDG_STATE_HOME", folders / "state"}});
    std::optional<ScreenRect> icon;
    while (!(icon = probe.dockedWindowOf(plim.pid(), trayPid))) {
        if (SteadyClock::now() - plim.started() > 20s) {
            std::fprintf(stderr, "the icon never docked\n");
            return 1;
        }
        std::this_thread::sleep_for(10ms);
    }
    const auto docked = SteadyClock::now();
    std::printf("start-up and idle\n");
    report("exec -> icon docked", format("%.0f ms", ms(docked - plim.started())), "(none)");

    // Idle: from the first second after docking to the 61st.
    std::this_thread::sleep_until(docked + 1s);
    icon = probe.dockedWindowOf(plim.pid(), trayPid);
    if (idle) {
        const Usage idleStart = usage(plim.pid());
        std::this_thread::sleep_until(docked + 10s);
        const double idleRss = residentMB(plim.pid());
        const long long idleThreads = threads(plim.pid());
        report("idle resident memory, 10 s after docking", format("%.1f MB", idleRss), "<= 35 MB",
               idleRss <= 35);
        report("threads at idle", std::to_string(idleThreads), "(none)");
        std::this_thread::sleep_until(docked + 61s);
        const Usage idleEnd = usage(plim.pid());
        report("CPU time, 1 s to 61 s after docking",
               format("%.3f s", idleEnd.cpuSeconds - idleStart.cpuSeconds), "(none)");
        const long long wakeups = wakeupsBetween(idleStart, idleEnd);
        report("wake-ups (context switches), 1 s to 61 s after docking", std::to_string(wakeups),
               "0", wakeups == 0);
    }

    // Dictations.
    XClient x, walker;
    std::vector<double> laterStarts, stops, stopsAfterWalk;
    std::map<int, double> rssAfter;
    double firstStart = -1;
    auto dictate = [&](int index, SteadyClock::duration length, bool walkBeforeStop) -> bool {
        const std::size_t from = plim.lineCount();
        const auto clicked = x.click(*icon);
        x.moveAway();
        const auto recording = plim.await("tooltip\tPlim: Recording", from);
        if (!recording) {
            std::fprintf(stderr, "dictation %d did not record\n", index);
            return false;
        }
        (index == 1 ? firstStart : laterStarts.emplace_back()) = ms(recording->second - clicked);
        // Words on the speaker the virtual microphone hears: a recording without speech is
        // not uploaded.
        static_cast<void>(std::system(
            "(espeak-ng --stdout 'the weather is nice today' | paplay) >/dev/null 2>&1 &"));
        if (index == 1) {
            std::this_thread::sleep_until(recording->second + 1s);
            report("resident memory while recording", format("%.1f MB", residentMB(plim.pid())),
                   "(none)");
            report("threads while recording", std::to_string(threads(plim.pid())), "(none)");
        }
        std::this_thread::sleep_until(recording->second + length);
        const std::size_t beforeStop = plim.lineCount();
        const auto stopped = x.click(*icon, [&] {
            if (walkBeforeStop) walker.walkTree();
        });
        x.moveAway();
        const auto firstByte = endpoint.firstByteAfter(stopped);
        if (!firstByte) {
            std::fprintf(stderr, "dictation %d: no upload\n", index);
            return false;
        }
        (walkBeforeStop ? stopsAfterWalk : stops).push_back(ms(*firstByte - stopped));
        const auto outcome = plim.await("tooltip\tPlim: D", beforeStop, 30s);
        if (!outcome || outcome->first != "tooltip\tPlim: Done") {
            std::fprintf(stderr, "dictation %d ended with %s\n", index,
                         outcome ? outcome->first.c_str() : "nothing");
        }
        return plim.await("tooltip\tPlim: Ready", beforeStop, 30s).has_value();
    };

    std::printf("dictations\n");
    for (int i = 1; i <= dictations; ++i) {
        if (!dictate(i, i == 1 ? 1500ms : 400ms, i % 2 == 0)) return 1;
        if (i == 1 || i == 10 || i == 100 || i == dictations) rssAfter[i] = residentMB(plim.pid());
    }
    report("click -> recording, first dictation", format("%.1f ms", firstStart), "(none)");
    report("click -> recording, later ones (median)", format("%.1f ms", median(laterStarts)),
           "(none)");
    const double extra = firstStart - median(laterStarts);
    report("  the first one's extra", format("%.1f ms", extra), "<= 50 ms", extra <= 50);
    report("stop click -> first request byte (median)", format("%.1f ms", median(stops)),
           "<= 50 ms", median(stops) <= 50);
    if (!stops.empty())
        report("  worst", format("%.1f ms", *std::max_element(stops.begin(), stops.end())),
               "<= 50 ms", *std::max_element(stops.begin(), stops.end()) <= 50);
    if (!stopsAfterWalk.empty()) {
        const double worst = *std::max_element(stopsAfterWalk.begin(), stopsAfterWalk.end());
        report("  right after a client walked the window tree", format("%.1f ms", worst),
               "<= 50 ms (worst)", worst <= 50);
    }
    for (const auto& [n, rss] : rssAfter) {
        report(("resident memory after " + std::to_string(n) + " dictation(s)").c_str(),
               format("%.1f MB", rss),
               n == 1 ? "(base)" : "<= " + format("%.1f MB", rssAfter[1] + 5),
               n == 1 ? std::nullopt : std::optional<bool>(rss <= rssAfter[1] + 5));
    }

    // Trigger -> first sample: a chirp starts on the speaker the virtual microphone hears at the
    // very moment of each trigger; what is missing of it at the start of the uploaded
    // recording was heard after the trigger and lost.
    std::printf("trigger -> first sample (a chirp from the trigger on, found in the upload)\n");
    ChirpPlayer chirp;
    if (!chirp) {
        std::fprintf(stderr, "no playback stream for the trigger's sound\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms);
    struct Trigger {
        const char* name;
        std::function<SteadyClock::time_point()> start;
        std::function<void()> stop;
    };
    const auto clickStop = [&] {
        x.click(*icon);
        x.moveAway();
    };
    const std::vector<const char*> shortcut{"Super_L", "Alt_L", "d"};
    const std::vector<const char*> pushToTalk{"Control_L", "Alt_L", "space"};
    const Trigger triggers[] = {
        {"a click on the icon",
         [&] {
             const auto t = x.click(*icon, [&] { chirp.start(); });
             x.moveAway();
             return t;
         },
         clickStop},
        {"the shortcut's press",
         [&] {
             const auto t = x.keys(shortcut, true, [&] { chirp.start(); });
             x.keys({"d", "Alt_L", "Super_L"}, false);
             return t;
         },
         clickStop},
        {"plim start",
         [&] {
             chirp.start();
             const auto t = SteadyClock::now();
             Child command({program, "start"}, {{"WAYLAND_DISPLAY", ""}});
             command.waitForExit(10s);
             return t;
         },
         clickStop},
        {"push-to-talk's press", [&] { return x.keys(pushToTalk, true, [&] { chirp.start(); }); },
         [&] {
             x.keys({"space", "Alt_L", "Control_L"}, false);
         }},
    };
    for (const Trigger& trigger : triggers) {
        const std::size_t from = plim.lineCount();
        const auto triggered = trigger.start();
        const auto recording = plim.await("tooltip\tPlim: Recording", from);
        if (!recording) {
            std::fprintf(stderr, "%s did not record\n", trigger.name);
            return 1;
        }
        std::this_thread::sleep_until(triggered + ChirpPlayer::soundLength + 600ms);
        const auto stopped = SteadyClock::now();
        trigger.stop();
        if (!endpoint.firstByteAfter(stopped) ||
            !plim.await("tooltip\tPlim: Ready", from, 30s).has_value()) {
            std::fprintf(stderr, "%s: no upload\n", trigger.name);
            return 1;
        }
        const auto missing = lostAtTheStart(endpoint.lastRecording(), folders);
        const std::string line = std::string("  ") + trigger.name + ": heard after it, lost";
        if (!missing) {
            report(line.c_str(), "no chirp found", "0 ms", false);
            continue;
        }
        // What a voice that began at the trigger would have lost: the chirp reached the
        // microphone only after its way through the sound server.
        const double lost = *missing + chirp.delay();
        report(line.c_str(), format("%.1f ms", std::max(0.0, lost)), "0 ms", lost <= 5);
        report("    (the chirp's way to the microphone)", format("%.1f ms", chirp.delay()),
               "(none)");
        if (lost < 0)
            report("    (kept from before the trigger)", format("%.1f ms", -lost), "(none)");
        report("    (trigger -> recording shown)",
               format("%.1f ms", ms(recording->second - triggered)), "(none)");
    }

    if (longRecording > 0) {
        std::printf("a %d s recording\n", longRecording);
        const std::size_t before = stops.size();
        if (!dictate(dictations + 1, std::chrono::seconds(longRecording), false)) return 1;
        report("stop click -> first request byte", format("%.1f ms", stops[before]), "<= 50 ms",
               stops[before] <= 50);
    }
    if (longUse > 0) {
        std::printf("long use: %d dictations, four in ten failing\n", longUse);
        std::printf("  %8s %10s %8s %8s %10s %6s %9s\n", "cycles", "RSS MB", "fds", "threads",
                    "in TMPDIR", "kept", "failures");
        endpoint.mixFailures();
        const std::string fds = "/proc/" + std::to_string(plim.pid()) + "/fd";
        int failures = 0;
        auto sample = [&](int cycle) {
            std::printf("  %8d %10.1f %8lld %8lld %10lld %6lld %9d\n", cycle,
                        residentMB(plim.pid()), entries(fds), threads(plim.pid()),
                        entries(folders / "tmp", "plim-"),
                        entries(folders / "state" / "plim", "plim-") / 2, failures);
            std::fflush(stdout);
        };
        sample(0);
        for (int cycle = 1; cycle <= longUse; ++cycle) {
            const std::size_t from = plim.lineCount();
            x.click(*icon);
            x.moveAway();
            const auto recording = plim.await("tooltip\tPlim: Recording", from);
            if (!recording) {
                std::fprintf(stderr, "cycle %d did not record\n", cycle);
                return 1;
            }
            std::this_thread::sleep_until(recording->second + 300ms);
            const std::size_t beforeStop = plim.lineCount();
            x.click(*icon);
            x.moveAway();
            const auto transcribing = plim.await("tooltip\tPlim: Transcribing", beforeStop);
            const auto ready = plim.await("tooltip\tPlim: Ready", beforeStop, 30s);
            if (!transcribing || !ready) {
                std::fprintf(stderr, "cycle %d never came back to rest\n", cycle);
                return 1;
            }
            failures += !plim.await("tooltip\tPlim: Done", beforeStop, 0s).has_value();
            if (cycle % 50 == 0) sample(cycle);
        }
    }
    if (stalls && !stallCases(plim, *icon, field)) return 1;
    field.send("quit");
    std::error_code ignored;
    std::filesystem::remove_all(folders, ignored);
    return 0;
}
