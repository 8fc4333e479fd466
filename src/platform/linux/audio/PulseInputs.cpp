/*
 * Lists the sound server's inputs for the settings and explains a failed connection to a chosen
 * microphone. pulseInputs connects with its own blocking main loop, asks for every source, keeps
 * only those that are not monitors of a speaker, and disconnects; inputFailure calls it to tell a
 * microphone that is gone from one the server refused for another reason.
 */
#include "platform/linux/audio/PulseInputs.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>

namespace plim::linux_desktop {

namespace {

// Filled by the callback; done is set only at the end-of-list call, so a listing that stops early
// is reported as a failure.
struct Listing {
    std::vector<AudioInput> inputs;
    bool done = false;
};

}  // namespace

Result<std::vector<AudioInput>, std::string> pulseInputs() {
    const std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(),
                                                                         &pa_mainloop_free);
    if (!loop) return std::string(pa_strerror(PA_ERR_INTERNAL));
    const std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Plim"), &pa_context_unref);
    if (!context) return std::string(pa_strerror(PA_ERR_INTERNAL));
    auto failure = [&] { return std::string(pa_strerror(pa_context_errno(context.get()))); };
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        return failure();
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        // Each iteration blocks until the server answers; a dead connection or a loop error
        // returns the server's reason.
        if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) {
            return failure();
        }
    }
    Listing listing;
    pa_operation* operation = pa_context_get_source_info_list(
        context.get(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto& into = *static_cast<Listing*>(data);
            if (eol != 0) {
                into.done = true;
                return;
            }
            // Monitors of a speaker are left out, as streamMoved refuses them.
            if (info->monitor_of_sink != PA_INVALID_INDEX) return;
            into.inputs.push_back({info->name, info->description ? info->description : info->name});
        },
        &listing);
    if (!operation) return failure();
    // Also ends when a lost connection cancels the operation, which leaves done false.
    while (!listing.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
    }
    pa_operation_unref(operation);
    pa_context_disconnect(context.get());
    if (!listing.done) return failure();
    return std::move(listing.inputs);
}

// The server's error stands unless a named microphone is missing from a listing that succeeded;
// then the message names its description, or its name when that is empty.
std::string inputFailure(const AudioInput& chosen, const std::string& serverError) {
    if (chosen.name.empty()) return serverError;
    const auto inputs = pulseInputs();
    if (!inputs) return serverError;
    const bool present =
        std::any_of(inputs.value().begin(), inputs.value().end(),
                    [&chosen](const AudioInput& input) { return input.name == chosen.name; });
    if (present) return serverError;
    const std::string& shown = chosen.description.empty() ? chosen.name : chosen.description;
    return "\"" + shown +
           "\" is not connected; connect it or choose another microphone in Plim's settings.";
}

}  // namespace plim::linux_desktop
