#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/Result.hpp"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace plim::linux_desktop {

// A record stream of mono float samples from a source of the PulseAudio server
// (PipeWire's server speaks the same protocol). The stream lives on its own thread, where the
// samples are handed over; the calls here only set up, start and end it, and never wait for
// audio to arrive.
class PulseCapture {
public:
    using Sink = std::function<void(const float* samples, std::size_t count)>;
    // Told once, on the stream's thread, why the stream ended by itself.
    using FailureHandler = std::function<void(const std::string& reason)>;

    // Connects to the server and opens a paused stream from the source named `source` (its
    // default source when empty). The error is the server's own description (no server, no such
    // source, access denied, ...).
    static Result<std::unique_ptr<PulseCapture>, std::string> connect(
        int sampleRate, Sink sink, const std::string& source = {});
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Lets samples flow to the sink; false when the server refuses.
    bool start();
    // Who hears of the stream ending without stop(): the server went away, or the source was
    // removed and the stream not moved to another microphone. Never called once stop() has
    // returned.
    void setFailureHandler(FailureHandler handler);
    // Only from the sink, on the stream's thread: the samples can no longer be used, and the
    // failure handler hears why as if the stream had failed. The stream runs on until stop().
    void fail(const std::string& reason) { reportFailure(reason); }
    // Closes the stream and the connection and ends the thread: the sink is never called
    // again once this returns.
    void stop();

private:
    explicit PulseCapture(Sink sink) : sink_(std::move(sink)) {}
    std::string lastError() const;
    static void signal(void* self);
    static void streamChanged(pa_stream* stream, void* self);
    static void contextChanged(pa_context* context, void* self);
    static void streamMoved(pa_stream* stream, void* self);
    void reportFailure(const std::string& reason);
    static void readable(pa_stream* stream, std::size_t bytes, void* self);

    Sink sink_;
    FailureHandler failed_;  // guarded by the loop's lock, like everything the thread touches
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

}  // namespace plim::linux_desktop
