#include "core/EndpointConfiguration.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

#include "core/UnicodeText.hpp"

namespace plim {

namespace {

constexpr std::size_t maximumModelLength = 128;

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The port text as a number. Boost.URL's own port number wraps values above 65535, which
// would let a far-off port pass for a near one, so the digits are read here.
std::optional<std::uint64_t> portNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The URL in `text`, when it is one. Boost.URL accepts an authority followed by a path that
// does not start with "/" ("http://[::1]:90@evil.test/" reads as host ::1 with the path
// "@evil.test/"), which RFC 3986 does not allow and which libcurl reads as user info before
// another host: such text is no URL here, so the check and the connection never disagree on
// the host.
std::optional<boost::urls::url_view> parseURL(std::string_view text) {
    const auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (url.has_authority() && !url.encoded_path().empty() && !url.encoded_path().starts_with('/'))
        return std::nullopt;
    return url;
}

// The two-letter codes of ISO 639-1, in one string for a cheap search.
constexpr std::string_view languageCodes =
    "aa ab ae af ak am an ar as av ay az ba be bg bi bm bn bo br bs ca ce ch co cr cs cu cv cy "
    "da de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht "
    "hu hy hz ia id ie ig ii ik io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky "
    "la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my na nb nd ne ng nl nn no nr nv ny "
    "oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so sq sr ss "
    "st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo "
    "za zh zu";

bool isLanguageCode(std::string_view code) {
    if (code.size() != 2 || !std::islower(static_cast<unsigned char>(code[0])) ||
        !std::islower(static_cast<unsigned char>(code[1])))
        return false;
    for (std::size_t at = 0; at + 2 <= languageCodes.size(); at += 3) {
        if (languageCodes.substr(at, 2) == code) return true;
    }
    return false;
}

}  // namespace

Result<EndpointConfiguration, PlimError> EndpointConfiguration::withHints(
    std::string_view languageSetting, std::string_view vocabularySetting) && {
    const std::string code = lowercased(trimmingWhitespaceAndNewlines(languageSetting));
    if (!code.empty() && !isLanguageCode(code)) return PlimError::invalidLanguage();
    const std::string_view words = trimmingWhitespaceAndNewlines(vocabularySetting);
    // Text that is not UTF-8 has no characters to count; its bytes are the bound then.
    if (graphemeCount(words).value_or(words.size()) > maximumVocabularyLength)
        return PlimError::vocabularyTooLong();
    language = code;
    prompt = std::string(words);
    return std::move(*this);
}

// The parts of a URL that decide its origin, each absent when the URL has none.
struct EndpointConfiguration::Components {
    std::optional<std::string> scheme;  // lowercased
    std::optional<std::string> host;    // lowercased; an IPv6 literal without brackets
    std::optional<std::uint64_t> port;  // an explicit, non-empty port

    static std::optional<Components> parse(std::string_view text) {
        const auto parsed = parseURL(text);
        if (!parsed) return std::nullopt;
        const boost::urls::url_view& url = *parsed;
        Components components;
        if (url.has_scheme()) components.scheme = lowercased(url.scheme());
        if (url.has_authority()) components.host = lowercased(url.host_address());
        if (url.has_port()) components.port = portNumber(url.port());
        return components;
    }
};

Result<EndpointConfiguration, PlimError> EndpointConfiguration::make(std::string_view baseURL,
                                                                     std::string_view model) {
    const std::string_view trimmedURL = trimmingWhitespaceAndNewlines(baseURL);
    const std::string_view trimmedModel = trimmingWhitespaceAndNewlines(model);

    const auto modelLength = graphemeCount(trimmedModel);
    if (!modelLength || *modelLength == 0 || *modelLength > maximumModelLength) {
        return PlimError::invalidEndpoint();
    }

    const auto parsed = parseURL(trimmedURL);
    if (!parsed) return PlimError::invalidEndpoint();
    const boost::urls::url_view& url = *parsed;
    if (!url.has_scheme()) return PlimError::invalidEndpoint();
    const std::string scheme = lowercased(url.scheme());
    if (!url.has_authority()) return PlimError::invalidEndpoint();
    const std::string host = lowercased(url.host_address());
    if (host.empty()) return PlimError::invalidEndpoint();
    // Present counts even when empty: "https://host?" carries a query.
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) {
        return PlimError::invalidEndpoint();
    }

    if (scheme == "http") {
        if (host != "localhost" && host != "127.0.0.1" && host != "::1") {
            return PlimError::insecureEndpoint();
        }
    } else if (scheme != "https") {
        return PlimError::insecureEndpoint();
    }
    return EndpointConfiguration{std::string(url.buffer()), std::string(trimmedModel)};
}

std::optional<std::uint64_t> EndpointConfiguration::effectivePort(const Components* components) {
    if (!components) return std::nullopt;
    if (components->port) return components->port;
    if (!components->scheme) return std::nullopt;
    if (*components->scheme == "https") return 443;
    if (*components->scheme == "http") return 80;
    return std::nullopt;
}

bool EndpointConfiguration::sameOrigin(std::string_view a, std::string_view b) {
    const auto left = Components::parse(a);
    const auto right = Components::parse(b);
    const auto scheme = [](const std::optional<Components>& c) {
        return c ? c->scheme : std::nullopt;
    };
    const auto host = [](const std::optional<Components>& c) { return c ? c->host : std::nullopt; };
    if (scheme(left) != scheme(right)) return false;
    if (host(left) != host(right)) return false;
    return effectivePort(left ? &*left : nullptr) == effectivePort(right ? &*right : nullptr);
}

std::optional<RedirectMethod> redirectMethod(long statusCode, bool wasPost) {
    switch (statusCode) {
        case 301:
        case 302:
            return wasPost ? RedirectMethod::get : RedirectMethod::sameMethodAndBody;
        case 303:
            return RedirectMethod::get;
        case 307:
        case 308:
            return RedirectMethod::sameMethodAndBody;
        default:
            return std::nullopt;
    }
}

}  // namespace plim
