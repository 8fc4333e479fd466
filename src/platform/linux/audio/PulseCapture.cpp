#include "platform/linux/audio/PulseCapture.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace plim::linux_desktop {

namespace {

// The server hands over audio in pieces of about this length.
constexpr std::chrono::microseconds fragment = std::chrono::milliseconds(20);

class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

void PulseCapture::signal(void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->loop_, 0);
}

void PulseCapture::streamChanged(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        // With the connection still up, the server ended the stream itself: its source is gone.
        const bool connected = PA_CONTEXT_IS_GOOD(pa_context_get_state(capture->context_));
        capture->reportFailure(connected ? "the microphone was removed"
                                         : "the sound server went away");
    }
    signal(self);
}

// The stream of the system default input was moved: by the user in the desktop's sound
// settings, or by the server when the source went away. Another microphone is what the user
// asked for; a monitor of a speaker is not a microphone, and dictating into it would record
// whatever plays, so the stream ends as if its source had been removed.
void PulseCapture::streamMoved(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_operation* query = pa_context_get_source_info_by_index(
        capture->context_, pa_stream_get_device_index(stream),
        [](pa_context*, const pa_source_info* info, int end, void* data) {
            if (end != 0 || info == nullptr) return;
            if (info->monitor_of_sink != PA_INVALID_INDEX)
                static_cast<PulseCapture*>(data)->reportFailure("the microphone was removed");
        },
        capture);
    if (query) pa_operation_unref(query);
}

void PulseCapture::contextChanged(pa_context* context, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        capture->reportFailure("the sound server went away");
    signal(self);
}

// On the stream's thread, with the lock held. A dead server fails the connection and the
// stream one after the other; the handler hears of it once.
void PulseCapture::reportFailure(const std::string& reason) {
    if (!failed_) return;
    const auto handler = std::move(failed_);
    failed_ = nullptr;
    handler(reason);
}

void PulseCapture::setFailureHandler(FailureHandler handler) {
    if (!loop_) return;
    Locked locked(loop_);
    failed_ = std::move(handler);
}

std::string PulseCapture::lastError() const {
    return pa_strerror(pa_context_errno(context_));
}

Result<std::unique_ptr<PulseCapture>, std::string> PulseCapture::connect(
    int sampleRate, Sink sink, const std::string& source) {
    std::unique_ptr<PulseCapture> capture(new PulseCapture(std::move(sink)));
    capture->loop_ = pa_threaded_mainloop_new();
    if (!capture->loop_) return std::string(pa_strerror(PA_ERR_INTERNAL));
    capture->context_ = pa_context_new(pa_threaded_mainloop_get_api(capture->loop_), "Plim");
    if (!capture->context_) return std::string(pa_strerror(PA_ERR_INTERNAL));
    pa_context_set_state_callback(capture->context_, &contextChanged, capture.get());
    if (pa_threaded_mainloop_start(capture->loop_) < 0)
        return std::string(pa_strerror(PA_ERR_INTERNAL));

    {
        Locked locked(capture->loop_);
        if (pa_context_connect(capture->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return capture->lastError();
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(capture->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return capture->lastError();
            pa_threaded_mainloop_wait(capture->loop_);
        }

        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, std::uint32_t(sampleRate), 1};
        capture->stream_ = pa_stream_new(capture->context_, "Dictation", &sampleFormat, nullptr);
        if (!capture->stream_) return capture->lastError();
        pa_stream_set_state_callback(capture->stream_, &streamChanged, capture.get());
        pa_stream_set_read_callback(capture->stream_, &readable, capture.get());
        pa_stream_set_moved_callback(capture->stream_, &streamMoved, capture.get());
        pa_buffer_attr buffering{};
        buffering.maxlength = std::uint32_t(-1);
        buffering.fragsize = std::uint32_t(pa_usec_to_bytes(fragment.count(), &sampleFormat));
        // Paused until start(): nothing is heard before the recording begins. A microphone the
        // user chose by name is never swapped for another: when it goes away the stream fails
        // instead of carrying on from whatever the server picks. The system default follows
        // the user's moves in the desktop's sound settings (streamMoved guards the rest).
        auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (!source.empty()) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(capture->stream_, source.empty() ? nullptr : source.c_str(),
                                     &buffering, flags) < 0)
            return capture->lastError();
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(capture->stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return capture->lastError();
            pa_threaded_mainloop_wait(capture->loop_);
        }
    }
    return capture;
}

PulseCapture::~PulseCapture() {
    stop();
}

bool PulseCapture::start() {
    if (!stream_) return false;
    Locked locked(loop_);
    struct Outcome {
        PulseCapture* self;
        bool done = false;
        bool success = false;
    } outcome{this};
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
            auto* o = static_cast<Outcome*>(data);
            o->done = true;
            o->success = success != 0;
            signal(o->self);
        },
        &outcome);
    if (!operation) return false;
    // A stream or connection that fails meanwhile cancels the operation; their state
    // callbacks wake this wait too.
    while (!outcome.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_threaded_mainloop_wait(loop_);
    if (!outcome.done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return outcome.success && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseCapture::stop() {
    if (!loop_) return;
    {
        Locked locked(loop_);
        failed_ = nullptr;
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Joins the stream's thread; it must not hold the lock we would wait for.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseCapture::readable(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    static const std::array<float, 1024> silence{};
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const std::size_t count = bytes / sizeof(float);
        if (data) {
            capture->sink_(static_cast<const float*>(data), count);
        } else {
            // A hole: the source lost audio. Silence keeps the file's time line true.
            for (std::size_t done = 0; done < count; done += silence.size())
                capture->sink_(silence.data(), std::min(silence.size(), count - done));
        }
        pa_stream_drop(stream);
    }
}

}  // namespace plim::linux_desktop
