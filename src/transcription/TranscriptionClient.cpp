#include "transcription/TranscriptionClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Uuid.hpp"
#include "transcription/MultipartForm.hpp"
#include "transcription/TranscriptionProtocol.hpp"

namespace plim {

namespace {

// Browsers and HTTP libraries stop somewhere between 16 and 30.
constexpr int maximumRedirects = 16;

// libcurl's global set-up is not safe to race with other libcurl calls; it runs once, before
// the first handle, and is never torn down while the process lives. It waits for the first
// upload: it sets up the TLS library, whose tables an idle program would carry for nothing.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Watches an exchange from libcurl's progress callback: ends it when no byte has moved for
// the limit, or when a stop is requested.
struct ProgressWatch {
    enum class Abort { none, stalled, stopped };

    std::stop_token stop;
    std::chrono::milliseconds limit;
    Clock::time_point lastChange;
    curl_off_t lastCount = -1;
    Abort abort = Abort::none;

    void restart() {
        lastChange = Clock::now();
        lastCount = -1;
        abort = Abort::none;
    }

    static int callback(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded) {
        auto& watch = *static_cast<ProgressWatch*>(self);
        const auto now = Clock::now();
        if (downloaded + uploaded != watch.lastCount) {
            watch.lastCount = downloaded + uploaded;
            watch.lastChange = now;
        }
        if (watch.stop.stop_requested()) {
            watch.abort = Abort::stopped;
            return 1;
        }
        if (now - watch.lastChange >= watch.limit) {
            watch.abort = Abort::stalled;
            return 1;
        }
        return 0;
    }
};

// The body of the current reply. Only a successful reply's body is used: any other ends the
// exchange as soon as its body starts (its status is all that counts), and a successful one
// ends it once it passes the cap, which also bounds a compressed body that expands without
// end.
struct ReplyBody {
    CURL* curl;
    std::string text;
    bool unused = false;
    bool oversized = false;
    // The start of a refusal's body is read too, for a caller that shows the endpoint's words.
    bool keepRefusal = false;

    void clear() {
        text.clear();
        unused = oversized = false;
    }

    static size_t collect(char* data, size_t size, size_t count, void* self) {
        auto& reply = *static_cast<ReplyBody*>(self);
        const size_t bytes = size * count;
        long status = 0;
        curl_easy_getinfo(reply.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            constexpr size_t refusalShown = 16 * 1024;
            if (reply.keepRefusal && reply.text.size() < refusalShown) {
                reply.text.append(data, std::min(bytes, refusalShown - reply.text.size()));
                return bytes;
            }
            reply.unused = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (bytes > maximumReplySize - reply.text.size()) {
            reply.oversized = true;
            return CURL_WRITEFUNC_ERROR;
        }
        reply.text.append(data, bytes);
        return bytes;
    }
};

// The way to the server and its time to answer change from one minute to the next: every
// transport failure may pass.
Error transportFailure(CURLcode code, ProgressWatch::Abort abort, const char* detail) {
    if (code == CURLE_OPERATION_TIMEDOUT) return Error{PlimError::requestTimedOut().asTransient()};
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        if (abort == ProgressWatch::Abort::stalled)
            return Error{PlimError::requestTimedOut().asTransient()};
        if (abort == ProgressWatch::Abort::stopped) {
            return Error{PlimError::network("The request was cancelled.").asTransient()};
        }
    }
    return Error{
        PlimError::network(detail[0] != '\0' ? detail : curl_easy_strerror(code)).asTransient()};
}

// A server that is busy, failing or asks for patience (408, 429, 5xx) may answer the same
// request later; any other refusal is about the request itself and will not change.
Error statusFailure(long status) {
    const bool mayPass = status == 408 || status == 429 || (status >= 500 && status <= 599);
    const PlimError error = PlimError::serverStatus(status);
    return mayPass ? error.asTransient() : error;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList headerList(std::initializer_list<std::string> lines) {
    HeaderList list(nullptr, &curl_slist_free_all);
    for (const auto& line : lines) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (!extended) return HeaderList(nullptr, &curl_slist_free_all);
        list.release();
        list.reset(extended);
    }
    return list;
}

}  // namespace

struct TranscriptionClient::Worker {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
};

TranscriptionClient::TranscriptionClient(MainLoop& loop, TranscriptionTimeouts timeouts)
    : loop_(loop), timeouts_(timeouts) {}

TranscriptionClient::~TranscriptionClient() {
    for (auto& worker : workers_) worker.thread.request_stop();
    workers_.clear();  // joins
}

void TranscriptionClient::transcribe(const std::filesystem::path& fileURL,
                                     const EndpointConfiguration& configuration,
                                     const std::string& token, std::stop_token stop,
                                     Completion done) {
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });

    auto finished = std::make_shared<std::atomic<bool>>(false);
    MainLoop& loop = loop_;
    try {
        std::jthread thread([&loop, finished, done, fileURL, configuration, token,
                             timeouts = timeouts_, stop](std::stop_token closing) mutable {
            // Either the caller's stop or the client's closing ends the upload.
            std::stop_source either;
            const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
            const std::stop_callback onClose(closing, [&either] { either.request_stop(); });
            auto outcome = upload(fileURL, configuration, token, either.get_token(), timeouts);
            // Handed over whole: what the completion holds (the session's focus target among
            // it) belongs to the main thread and must be released there, not when this
            // thread ends.
            loop.post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
            finished->store(true);
        });
        workers_.push_back(Worker{std::move(finished), std::move(thread)});
    } catch (const std::system_error& error) {
        const std::string detail = error.what();
        loop.post([done, detail] { done(Error{PlimError::network(detail).asTransient()}); });
    }
}

Result<std::string, Error> TranscriptionClient::upload(const std::filesystem::path& fileURL,
                                                       const EndpointConfiguration& configuration,
                                                       const std::string& token,
                                                       std::stop_token stop,
                                                       const TranscriptionTimeouts& timeouts,
                                                       std::string* refusedReply) {
    const std::string boundary = "Plim-" + Uuid::random().uuidString();
    auto body = MultipartForm::makeBody(fileURL, configuration.model, boundary,
                                        configuration.language, configuration.prompt);
    if (!body) return body.error();

    // A line break would end the header early and let the rest be read as headers of its
    // own; a NUL would cut the token short. Neither can be sent as it is.
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Error{PlimError::network("The token contains a line break or NUL character.")};
    }

    initialiseCurlOnce();
    CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return Error{PlimError::network("The HTTP client could not be started.").asTransient()};
    CURL* curl = handle.get();

    const std::string authorization = "Authorization: Bearer " + token;
    // "Expect:" keeps libcurl from waiting for a 100 Continue before sending a large body.
    const HeaderList postHeaders = headerList(
        {authorization, "Content-Type: multipart/form-data; boundary=" + boundary, "Expect:"});
    const HeaderList getHeaders = headerList({authorization});
    if (!postHeaders || !getHeaders)
        return Error{PlimError::network("Out of memory.").asTransient()};

    ReplyBody reply{curl, {}};
    reply.keepRefusal = refusedReply != nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    ProgressWatch watch{stop, timeouts.withoutProgress, Clock::now()};

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReplyBody::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ProgressWatch::callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);

    const auto deadline = Clock::now() + timeouts.total;
    const SameOriginRedirectDelegate delegate(configuration.baseURL);
    std::string url = transcriptionURL(configuration.baseURL);
    bool post = true;
    for (int redirects = 0;; ++redirects) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) return Error{PlimError::requestTimedOut().asTransient()};
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (post) {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, postHeaders.get());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.value().data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.value().size()));
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, getHeaders.get());
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        reply.clear();
        errorText[0] = '\0';
        watch.restart();

        CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_WRITE_ERROR && reply.oversized) return oversizedReply();
        if (code == CURLE_WRITE_ERROR && reply.unused) code = CURLE_OK;
        if (code != CURLE_OK) return transportFailure(code, watch.abort, errorText);

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0) return Error{PlimError::invalidResponse().asTransient()};

        if (const auto method = redirectMethod(status, post)) {
            const char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            const auto proposed =
                location ? std::optional<std::string_view>(location) : std::nullopt;
            if (delegate.allowsRedirect(proposed)) {
                if (redirects == maximumRedirects) {
                    return Error{
                        PlimError::network("There were too many redirects.").asTransient()};
                }
                url = location;
                post = post && *method == RedirectMethod::sameMethodAndBody;
                continue;
            }
        }
        if (status < 200 || status > 299) {
            if (refusedReply != nullptr) *refusedReply = reply.text;
            return statusFailure(status);
        }
        return decodeTranscript(reply.text);
    }
}

}  // namespace plim
