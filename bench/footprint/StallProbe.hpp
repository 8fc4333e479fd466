#pragma once

// Pieces of the footprint benchmark's stall cases: a probe that measures how long the program's
// main loop takes to answer, and the difficult peers it meets on a real desktop.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace plim::bench {

// Asks the program for its phase over its session-bus interface, back to back, from a thread of
// its own: every answer needs a turn of the program's main loop, so the longest wait for an
// answer is the longest time the loop did not turn (to within a D-Bus round trip, ~0.2 ms).
class LoopProbe {
public:
    LoopProbe();
    ~LoopProbe();
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;

    struct Figures {
        double longestMs = 0;
        std::size_t answers = 0;
        // Calls that got an error or no answer at all within 60 s (their wait counts towards
        // the longest), and the first one's error.
        std::size_t failures = 0;
        std::string firstError;
    };
    void start();
    // Stops asking (a call in flight is waited for) and gives the figures since start().
    Figures stop();

private:
    void run();

    struct Connection;
    Connection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    Figures figures_;
};

// An owner of the X clipboard that a paste has to get past.
class ClipboardOwner {
public:
    enum class Kind {
        // Takes the clipboard and never answers a request for its contents.
        neverAnswers,
        // Offers one picture in twelve formats of `bytes` each, answered at once.
        dozenImageFormats,
    };
    ClipboardOwner(Kind kind, std::size_t bytes = 0);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Whether it owns the clipboard now.
    bool owns() const { return owns_; }

private:
    void serve();

    Kind kind_;
    std::size_t bytes_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> owns_{false};
};

// Calls a method of the program's session-bus interface ("Cancel", "Stop"): how long the reply
// took, in milliseconds, and the error it brought, if any.
struct TimedCall {
    double waitedMs = 0;
    std::optional<std::string> error;
};
TimedCall timedControlCall(const std::string& method);

// The process that owns `busName` on the session bus.
std::optional<pid_t> ownerOf(const std::string& busName);

}  // namespace plim::bench
