#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/PlimError.hpp"
#include "core/Result.hpp"

namespace plim {

// The longest vocabulary sent: the endpoint reads a prompt of a few hundred tokens at most, and
// text beyond it is dropped there without a word.
inline constexpr std::size_t maximumVocabularyLength = 800;

// The validated base URL and trimmed model of one dictation. Made by `make`; tests may build
// one directly.
struct EndpointConfiguration {
    // The URL text rebuilt from its parsed components: case, port and path as the user wrote
    // them; never with user info, query or fragment.
    std::string baseURL;
    // 1 to 128 user-perceived characters, trimmed.
    std::string model;
    // What the upload tells the endpoint besides the model, each left out when empty: the
    // spoken language as a lowercase two-letter code (empty: the endpoint detects it), and the
    // words the user wants spelled their way. Set by `withHints`.
    std::string language;
    std::string prompt;

    // Validates the settings texts exactly as stored. Fails with invalidEndpoint or
    // insecureEndpoint; plain HTTP is accepted only towards a loopback host.
    static Result<EndpointConfiguration, PlimError> make(std::string_view baseURL,
                                                         std::string_view model);

    // This configuration with the language and vocabulary settings as stored, validated: the
    // language trimmed and compared without case against the two-letter language codes, the
    // vocabulary trimmed and at most maximumVocabularyLength user-perceived characters. Fails
    // with invalidLanguage or vocabularyTooLong.
    Result<EndpointConfiguration, PlimError> withHints(std::string_view languageSetting,
                                                       std::string_view vocabularySetting) &&;

    // Whether two URLs share scheme, host (both compared without case) and effective port.
    // Text that does not parse has no components, and two such texts are the same origin.
    static bool sameOrigin(std::string_view a, std::string_view b);

    friend bool operator==(const EndpointConfiguration&, const EndpointConfiguration&) = default;

private:
    struct Components;
    static std::optional<std::uint64_t> effectivePort(const Components* components);
};

// Keeps an upload, and the token it carries, on the origin of the configured base URL.
class SameOriginRedirectDelegate {
public:
    explicit SameOriginRedirectDelegate(std::string origin) : origin_(std::move(origin)) {}
    const std::string& origin() const { return origin_; }

    // Whether the redirect to `proposedURL` may be followed; a redirect without a URL is not.
    bool allowsRedirect(const std::optional<std::string_view>& proposedURL) const {
        return proposedURL && EndpointConfiguration::sameOrigin(origin_, *proposedURL);
    }

private:
    std::string origin_;
};

// How the follow-up of a redirect reply is sent, the way HTTP clients commonly do it: 307 and
// 308 repeat the method and body; 303, and a POST answered by 301 or 302, continue as a GET
// without body. No value for a status that is not a redirect to follow.
enum class RedirectMethod { sameMethodAndBody, get };
std::optional<RedirectMethod> redirectMethod(long statusCode, bool wasPost);

}  // namespace plim
