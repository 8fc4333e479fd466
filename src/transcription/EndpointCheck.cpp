/*
 * Checks an endpoint by uploading half a second of generated silence with the given settings and
 * turning the outcome into one sentence for the user. start validates the settings and token on
 * the calling thread, then writes the clip, uploads it and deletes it on a worker thread, and
 * posts the sentence back through the main loop. One check runs at a time, guarded by running_;
 * the shared alive flag, cleared by the destructor, makes any answer arriving afterwards do
 * nothing.
 */
#include "transcription/EndpointCheck.hpp"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/EndpointConfiguration.hpp"
#include "core/Uuid.hpp"

namespace plim {

namespace {

// In bytes: a longer endpoint message is cut to at most this many bytes, then an ellipsis added.
constexpr std::size_t longestMessage = 200;

// Appends the lowest `bytes` bytes of value, least significant first: value 16 with 2 bytes gives
// 0x10 then 0x00.
void little(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Strips spaces, tabs, CR and LF from both ends; " ab\n" gives "ab", and an empty or all-blank
// text gives "".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

EndpointCheck::EndpointCheck(MainLoop& loop, std::filesystem::path temporaryDirectory,
                             TranscriptionTimeouts timeouts)
    : loop_(loop), temporaryDirectory_(std::move(temporaryDirectory)), timeouts_(timeouts) {}

EndpointCheck::~EndpointCheck() {
    *alive_ = false;
    // The flag is cleared first so answers already queued on the loop find it false; the stop
    // request asks a running upload to end before the thread is joined.
    worker_.request_stop();
}

bool EndpointCheck::start(const std::string& baseURL, const std::string& model,
                          const std::string& token, std::function<void(std::string)> done) {
    // A second start while one is running returns false and its done is never called.
    if (running_) return false;
    running_ = true;
    auto answer = [this, alive = alive_, done = std::move(done)](std::string notice) {
        if (!*alive) return;
        running_ = false;
        done(std::move(notice));
    };
    auto configuration = EndpointConfiguration::make(baseURL, model);
    if (!configuration) {
        // Even an immediate answer goes through the loop, so done never runs inside start.
        loop_.post([answer, sentence = "Not checked: " + configuration.error().errorDescription()] {
            answer(sentence);
        });
        return true;
    }
    // A token of only white space counts as none, and nothing is uploaded.
    if (trimmed(token).empty()) {
        loop_.post([answer] { answer(noTokenNotice); });
        return true;
    }
    // A fresh random name per check, in the given temporary directory.
    const auto clip = temporaryDirectory_ / ("plim-check-" + Uuid::random().uuidString() + ".wav");
    // The last check's thread has answered already: joining it is immediate.
    worker_ = std::jthread([&loop = loop_, answer, clip, configuration = configuration.value(),
                            token, timeouts = timeouts_](std::stop_token stop) {
        std::string notice;
        {
            std::ofstream file(clip, std::ios::binary | std::ios::trunc);
            file << silentClip(500);
            file.close();
            // Checked after close, so a write that failed only on flushing is reported too.
            if (!file) {
                notice = "Not checked: the clip could not be written to " +
                         clip.parent_path().string() + ".";
            }
        }
        if (notice.empty()) {
            std::string reply;
            // The thread's own stop token, so the destructor's request reaches the upload.
            const auto outcome =
                TranscriptionClient::upload(clip, configuration, token, stop, timeouts, &reply);
            notice = describeOutcome(outcome, reply);
        }
        std::error_code ignored;  // a clip that was never written is no failure
        std::filesystem::remove(clip, ignored);
        loop.post([answer, notice] { answer(notice); });
    });
    return true;
}

std::string EndpointCheck::describeOutcome(const Result<std::string, Error>& outcome,
                                           std::string_view reply) {
    // Any transcript at all means the endpoint works.
    if (outcome) return acceptedNotice;
    const Error& error = outcome.error();
    if (const auto* e = std::get_if<PlimError>(&error)) {
        using Case = PlimError::Case;
        switch (e->kind()) {
            case Case::emptyTranscript:
                // Silence went in, nothing came out: the endpoint did its work.
                return acceptedNotice;
            case Case::serverStatus: {
                const std::string status = "HTTP " + std::to_string(e->statusCode());
                // 401 and 403 are reported as a refused token without the body's message.
                if (e->statusCode() == 401 || e->statusCode() == 403) {
                    return "The endpoint refused the token (" + status + ").";
                }
                const std::string message = endpointMessage(reply);
                if (message.empty()) return "The endpoint answered " + status + ".";
                return "The endpoint answered " + status + ": " + message;
            }
            case Case::network:
                return "The endpoint is not reachable: " + e->networkDetail();
            case Case::requestTimedOut:
                return "The endpoint is not reachable: it did not answer in time.";
            // Other PlimError kinds, like errors of any other type, fall to the generic sentence
            // below.
            default:
                break;
        }
    }
    return "The endpoint answered, but not as a transcription endpoint: " + describe(error);
}

std::string EndpointCheck::endpointMessage(std::string_view reply) {
    std::string message;
    // Parsing without exceptions: an invalid reply gives a discarded value, which is no object, so
    // the raw reply is used instead.
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    // Looks for error.message, then error as a text, then a top-level message; an object with none
    // of these gives an empty message, not the raw body.
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_object()) {
            const auto inner = error->find("message");
            if (inner != error->end() && inner->is_string()) message = inner->get<std::string>();
        } else if (error != json.end() && error->is_string()) {
            message = error->get<std::string>();
        } else if (json.contains("message") && json["message"].is_string()) {
            message = json["message"].get<std::string>();
        }
    }
    if (message.empty() && !json.is_object()) message = std::string(reply);
    message = trimmed(message);
    // If the byte at the cut is a continuation byte, the cut steps back to its lead byte: with a
    // two-byte character at bytes 199 and 200, 199 bytes are kept before the ellipsis.
    if (message.size() > longestMessage) {
        // Cut on a character boundary: UTF-8 continuation bytes are 10xxxxxx.
        std::size_t end = longestMessage;
        while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xc0) == 0x80) --end;
        message = message.substr(0, end) + "…";
    }
    return message;
}

// 16 kHz, 16-bit mono PCM behind a 44-byte header; 500 ms gives 8000 samples, 16000 data bytes and
// a 16044-byte clip.
std::string EndpointCheck::silentClip(int milliseconds) {
    constexpr std::uint32_t rate = 16000;
    const std::uint32_t samples = rate * static_cast<std::uint32_t>(milliseconds) / 1000;
    const std::uint32_t dataBytes = samples * 2;
    std::string wav = "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (24) and the
    // data header (8), which is 36, plus the samples.
    little(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    little(wav, 16, 4);
    little(wav, 1, 2);         // PCM
    little(wav, 1, 2);         // mono
    little(wav, rate, 4);      // samples a second
    little(wav, rate * 2, 4);  // bytes a second
    little(wav, 2, 2);         // bytes a frame
    little(wav, 16, 2);        // bits a sample
    wav += "data";
    little(wav, dataBytes, 4);
    wav.append(dataBytes, '\0');
    return wav;
}

}  // namespace plim
