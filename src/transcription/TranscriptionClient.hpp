#pragma once

#include <chrono>
#include <filesystem>
#include <list>
#include <stop_token>
#include <string>

#include "core/EndpointConfiguration.hpp"
#include "core/Error.hpp"
#include "core/Result.hpp"
#include "platform/MainLoop.hpp"
#include "transcription/DictationTranscriber.hpp"

namespace plim {

struct TranscriptionTimeouts {
    // Longest time without a byte moving either way.
    std::chrono::milliseconds withoutProgress{60'000};
    // Longest time for the whole exchange, redirects and the body's upload included.
    std::chrono::milliseconds total{75'000};
};

// Uploads a recording to the configured speech-to-text endpoint and returns the transcript.
// Each upload runs on its own worker thread with its own connection; nothing is shared
// between uploads and nothing is logged.
class TranscriptionClient final : public DictationTranscriber {
public:
    explicit TranscriptionClient(MainLoop& loop, TranscriptionTimeouts timeouts = {});
    // Asks uploads still in flight to stop and waits for their workers.
    ~TranscriptionClient() override;
    TranscriptionClient(const TranscriptionClient&) = delete;
    TranscriptionClient& operator=(const TranscriptionClient&) = delete;

    void transcribe(const std::filesystem::path& fileURL,
                    const EndpointConfiguration& configuration, const std::string& token,
                    std::stop_token stop, Completion done) override;

    // The exchange itself, on the calling thread: the trimmed, non-empty transcript, or the
    // failure. A stop request ends it within about a second as a network failure. The body of a
    // reply outside 2xx goes to `refusedReply` when one is given.
    static Result<std::string, Error> upload(const std::filesystem::path& fileURL,
                                             const EndpointConfiguration& configuration,
                                             const std::string& token, std::stop_token stop,
                                             const TranscriptionTimeouts& timeouts,
                                             std::string* refusedReply = nullptr);

private:
    struct Worker;

    MainLoop& loop_;
    TranscriptionTimeouts timeouts_;
    std::list<Worker> workers_;  // main thread only
};

}  // namespace plim
