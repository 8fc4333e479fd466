#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Printing.hpp"
#include "core/EndpointConfiguration.hpp"

namespace plim {
namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(EndpointConfiguration, ValidatesInTheDocumentedOrder) {
    enum class Want { ok, invalid, insecure };
    struct Case {
        std::string baseURL;
        std::string model;
        Want want;
        std::string storedURL = {};  // when accepted
        std::string storedModel = "m";
    };
    const std::string combining = repeated("e\u0301", 128);
    const std::vector<Case> table{
        {"https://api.example.com/v1", "m", Want::ok, "https://api.example.com/v1"},
        // Trimming: spaces, line breaks, other separators and NEL go; the rest stays as typed.
        {"  https://api.example.com/v1\r\n", " whisper-1\t", Want::ok, "https://api.example.com/v1",
         "whisper-1"},
        {"\u3000https://h.example/v1\u2028", "\u00a0m\u0085", Want::ok, "https://h.example/v1"},
        {"HTTPS://API.Example.com:8443/V1/", "m", Want::ok, "HTTPS://API.Example.com:8443/V1/"},
        {"https://h.example", "m", Want::ok, "https://h.example"},
        // Plain HTTP only towards loopback, whatever the port or the case.
        {"http://localhost/v1", "m", Want::ok, "http://localhost/v1"},
        {"HTTP://LOCALHOST:8080/v1", "m", Want::ok, "HTTP://LOCALHOST:8080/v1"},
        {"http://127.0.0.1:1/v1", "m", Want::ok, "http://127.0.0.1:1/v1"},
        {"http://[::1]:8080/v1", "m", Want::ok, "http://[::1]:8080/v1"},
        {"http://127.0.0.2/v1", "m", Want::insecure},
        {"http://0.0.0.0/v1", "m", Want::insecure},
        {"http://[::2]/v1", "m", Want::insecure},
        {"http://localhost.example.com/v1", "m", Want::insecure},
        {"http://api.example.com/v1", "m", Want::insecure},
        {"ftp://api.example.com/v1", "m", Want::insecure},
        {"ftp://localhost/v1", "m", Want::insecure},
        // No scheme, no host, an empty host, or text that does not parse.
        {"", "m", Want::invalid},
        {" \n ", "m", Want::invalid},
        {"api.example.com/v1", "m", Want::invalid},
        {"localhost:8080", "m", Want::invalid},
        {"https:api.example.com", "m", Want::invalid},
        {"https:///v1", "m", Want::invalid},
        {"https://::1/v1", "m", Want::invalid},
        {"https://api.example.com/v 1", "m", Want::invalid},
        // User info, query and fragment count when present, also empty.
        // Read as a loopback host with the path "@..." by a lenient parser, and as user
        // info before another host by the HTTP library: the clear-text rule must not pass it.
        {"http://[::1]:90@evil.example/v1", "m", Want::invalid},
        {"http://[::1]@evil.example", "m", Want::invalid},
        {"https://user@api.example.com/v1", "m", Want::invalid},
        {"https://@api.example.com/v1", "m", Want::invalid},
        {"https://user:pass@api.example.com/v1", "m", Want::invalid},
        {"https://api.example.com/v1?", "m", Want::invalid},
        {"https://api.example.com/v1?a=b", "m", Want::invalid},
        {"https://api.example.com/v1#", "m", Want::invalid},
        {"http://localhost/v1#part", "m", Want::invalid},
        // The model counts user-perceived characters and is checked before the URL.
        {"https://h.example", "", Want::invalid},
        {"https://h.example", " \t\n", Want::invalid},
        {"https://h.example", repeated("a", 128), Want::ok, "https://h.example",
         repeated("a", 128)},
        {"https://h.example", repeated("a", 129), Want::invalid},
        {"https://h.example", combining, Want::ok, "https://h.example", combining},
        {"https://h.example", combining + "e\u0301", Want::invalid},
        {"https://h.example", "mod\u00e8le", Want::ok, "https://h.example", "mod\u00e8le"},
        {"https://h.example", "\xff", Want::invalid},
        {"http://api.example.com/v1", "", Want::invalid},
        {"ftp://h.example", repeated("a", 129), Want::invalid},
    };
    for (const auto& c : table) {
        SCOPED_TRACE("baseURL \"" + c.baseURL + "\", model \"" + c.model + "\"");
        const auto result = EndpointConfiguration::make(c.baseURL, c.model);
        switch (c.want) {
            case Want::ok:
                ASSERT_TRUE(result.ok()) << result.error().errorDescription();
                EXPECT_EQ(result.value().baseURL, c.storedURL);
                EXPECT_EQ(result.value().model, c.storedModel);
                break;
            case Want::invalid:
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), PlimError::invalidEndpoint());
                break;
            case Want::insecure:
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), PlimError::insecureEndpoint());
                break;
        }
    }
}

TEST(EndpointConfiguration, SameOriginComparesSchemeHostAndEffectivePort) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> table{
        {"https://api.example.com/v1", "https://api.example.com/v1/audio/transcriptions", true},
        {"https://API.Example.com/v1", "https://api.example.COM/other", true},
        {"HTTPS://h.example", "https://h.example", true},
        {"https://h.example:443/v1", "https://h.example/v1", true},
        {"http://localhost:80", "http://localhost/x", true},
        {"https://h.example:/v1", "https://h.example/v1", true},
        {"https://[::1]:8443/v1", "https://[::1]:8443/x", true},
        // Path, query, fragment and user never matter.
        {"https://h.example/v1", "https://u:p@h.example/a/b?q=1#f", true},
        {"https://h.example/v1", "http://h.example/v1", false},
        {"https://h.example:8443/v1", "https://h.example/v1", false},
        {"http://127.0.0.1:1234/v1", "http://127.0.0.1:1235/v1", false},
        {"http://127.0.0.1:1234/v1", "http://localhost:1234/v1", false},
        {"https://h.example", "https://evil.example", false},
        // A redirect whose host the HTTP library reads as evil.example.
        {"http://[::1]:90/v1", "http://[::1]:90@evil.example/v1", false},
        // A port beyond 16 bits is not taken for the one it would wrap to.
        {"https://h.example:99999", "https://h.example:34463", false},
        // Unparseable text has no components; two such are alike, unlike any real URL.
        {"not a url", "also not", true},
        {"not a url", "https://h.example", false},
        {"ftp://h.example", "ftp://h.example/x", true},
        {"ftp://h.example", "ftp://h.example:21", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(EndpointConfiguration::sameOrigin(c.a, c.b), c.same);
        EXPECT_EQ(EndpointConfiguration::sameOrigin(c.b, c.a), c.same);
    }
}

TEST(SameOriginRedirectDelegate, FollowsOnlyWithinTheOrigin) {
    const SameOriginRedirectDelegate delegate("https://api.example.com/v1");
    EXPECT_EQ(delegate.origin(), "https://api.example.com/v1");
    const std::vector<std::pair<std::optional<std::string>, bool>> table{
        {"https://api.example.com/v2/audio/transcriptions", true},
        {"https://api.example.com:443/elsewhere", true},
        {"http://api.example.com/v1/audio/transcriptions", false},
        {"https://api.example.com:8443/v1", false},
        {"https://other.example.com/v1", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [proposed, follows] : table) {
        SCOPED_TRACE(proposed.value_or("(none)"));
        const auto view = proposed ? std::optional<std::string_view>(*proposed) : std::nullopt;
        EXPECT_EQ(delegate.allowsRedirect(view), follows);
    }
}

TEST(SameOriginRedirectDelegate, FollowUpMethodByStatus) {
    using M = RedirectMethod;
    struct Case {
        long status;
        bool wasPost;
        std::optional<M> method;
    };
    const std::vector<Case> table{
        {301, true, M::get},
        {302, true, M::get},
        {303, true, M::get},
        {303, false, M::get},
        {301, false, M::sameMethodAndBody},
        {302, false, M::sameMethodAndBody},
        {307, true, M::sameMethodAndBody},
        {308, true, M::sameMethodAndBody},
        {300, true, std::nullopt},
        {304, true, std::nullopt},
        {305, true, std::nullopt},
        {200, true, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::to_string(c.status) + (c.wasPost ? " after POST" : " after GET"));
        EXPECT_EQ(redirectMethod(c.status, c.wasPost), c.method);
    }
}

}  // namespace
}  // namespace plim
