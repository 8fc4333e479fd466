// Endpoint validation and the origin check, against what libcurl will actually connect to.
// Input: a base URL, optionally a NUL and a second URL (a redirect's target), optionally a
// second NUL and a model.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "core/EndpointConfiguration.hpp"
#include "core/UnicodeText.hpp"
#include "transcription/TranscriptionProtocol.hpp"

namespace {

using plim::EndpointConfiguration;

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// scheme://host:port as libcurl reads `url`, with the port always spelled out; nothing when
// libcurl would not use it.
std::optional<std::string> curlOrigin(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    };
    const auto scheme = part(CURLUPART_SCHEME, 0);
    const auto host = part(CURLUPART_HOST, 0);
    const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return lowercased(*scheme) + "://" + lowercased(*host) + ":" + *port + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto firstNul = input.find('\0');
    const std::string_view base = input.substr(0, firstNul);
    std::string_view other;
    std::string_view model = "whisper-1";
    if (firstNul != std::string_view::npos) {
        other = input.substr(firstNul + 1);
        const auto secondNul = other.find('\0');
        if (secondNul != std::string_view::npos) {
            model = other.substr(secondNul + 1);
            other = other.substr(0, secondNul);
        }
    }

    // The origin relation is an equivalence on any text.
    FUZZ_CHECK(EndpointConfiguration::sameOrigin(base, base));
    FUZZ_CHECK(EndpointConfiguration::sameOrigin(base, other) ==
               EndpointConfiguration::sameOrigin(other, base));

    const auto made = EndpointConfiguration::make(base, model);
    if (!made) return 0;
    const EndpointConfiguration& configuration = made.value();

    // What was accepted validates again to itself.
    const auto again = EndpointConfiguration::make(configuration.baseURL, configuration.model);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.value() == configuration);
    FUZZ_CHECK(!configuration.model.empty());
    FUZZ_CHECK(plim::trimmingWhitespaceAndNewlines(configuration.model) == configuration.model);

    // The upload goes to the base URL's origin as the check reads it, and libcurl connects to
    // the same place for the upload as for the base URL. libcurl reads some hosts differently
    // from the check ("https://979/" connects to 0.0.3.211), so places are compared as libcurl
    // reads both; it refuses some URLs the validation accepts (a port above 65535), and such
    // an upload fails before any connection, sending the token nowhere.
    const std::string upload = plim::transcriptionURL(configuration.baseURL);
    FUZZ_CHECK(EndpointConfiguration::sameOrigin(configuration.baseURL, upload));
    const auto configured = curlOrigin(configuration.baseURL);
    const auto connected = curlOrigin(upload);
    FUZZ_CHECK(configured == connected);
    if (!connected) return 0;
    // Plain HTTP only ever reaches this machine.
    if (connected->rfind("http://", 0) == 0) {
        FUZZ_CHECK(connected->rfind("http://127.0.0.1:", 0) == 0 ||
                   connected->rfind("http://localhost:", 0) == 0 ||
                   connected->rfind("http://[::1]:", 0) == 0);
    }

    // A redirect the client follows leads libcurl to that same place.
    const plim::SameOriginRedirectDelegate delegate(configuration.baseURL);
    if (delegate.allowsRedirect(other)) {
        if (const auto target = curlOrigin(std::string(other))) FUZZ_CHECK(*target == *connected);
    }
    return 0;
}
