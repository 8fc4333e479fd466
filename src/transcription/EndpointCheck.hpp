#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/Error.hpp"
#include "core/Result.hpp"
#include "platform/MainLoop.hpp"
#include "transcription/TranscriptionClient.hpp"

namespace plim {

// Tries an endpoint, model and token before they are saved: half a second of generated
// silence goes the way a dictation's recording goes, and the answer comes back as one sentence
// for the settings window. Nothing is stored. One check at a time, on a thread of its own; the
// answer is handed to the main thread. Main thread only.
class EndpointCheck {
public:
    static constexpr const char* acceptedNotice = "The endpoint answered and accepted the token.";
    static constexpr const char* noTokenNotice = "Not checked: type a token first.";

    // Clips are written to `temporaryDirectory` and deleted once uploaded.
    EndpointCheck(MainLoop& loop, std::filesystem::path temporaryDirectory,
                  TranscriptionTimeouts timeouts = {});
    // Stops a check under way (within about a second) and drops its answer.
    ~EndpointCheck();
    EndpointCheck(const EndpointCheck&) = delete;
    EndpointCheck& operator=(const EndpointCheck&) = delete;

    // Starts a check unless one is under way (then false). `done` runs once on the main thread
    // with the sentence to show, never inside this call.
    bool start(const std::string& baseURL, const std::string& model, const std::string& token,
               std::function<void(std::string)> done);
    bool running() const { return running_; }

    // The sentence for an upload's outcome; `reply` is the body of a refusal, when there was one.
    static std::string describeOutcome(const Result<std::string, Error>& outcome,
                                       std::string_view reply);
    // The endpoint's own words from a refusal's body: an OpenAI-style error message, else the
    // text itself, shortened; empty when there is nothing to show.
    static std::string endpointMessage(std::string_view reply);
    // Half a second of silence, recorded as a dictation is.
    static std::string_view silentClip();

private:
    MainLoop& loop_;
    std::filesystem::path temporaryDirectory_;
    TranscriptionTimeouts timeouts_;
    bool running_ = false;
    // Cleared when the check goes: an answer posted after that is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::jthread worker_;
};

}  // namespace plim
