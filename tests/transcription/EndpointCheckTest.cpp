#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "LoopbackServers.hpp"
#include "support/ScratchDirectory.hpp"
#include "support/ThreadedMainLoop.hpp"
#include "transcription/EndpointCheck.hpp"

// The settings window's endpoint check against a real HTTP server on loopback: what each answer
// becomes in the notice line, one check at a time, and no clip left behind.

namespace plim {
namespace {

using namespace std::chrono_literals;

struct Answer {
    const char* name;
    int status;
    std::string body;
    std::string notice;
};

void PrintTo(const Answer& answer, std::ostream* out) {
    *out << answer.name;
}

class EndpointCheckAnswers : public ::testing::TestWithParam<Answer> {};

TEST_P(EndpointCheckAnswers, BecomeOneSentence) {
    test::HttpServer server;
    server.setHandler([](const httplib::Request&, httplib::Response& response) {
        response.status = GetParam().status;
        response.set_content(GetParam().body, "application/json");
    });
    test::ScratchDirectory scratch;
    test::ThreadedMainLoop loop;
    EndpointCheck check(loop, scratch.path());
    std::optional<std::string> notice;
    ASSERT_TRUE(check.start(server.origin() + "/v1", "whisper-1", "tok",
                            [&](std::string said) { notice = std::move(said); }));
    EXPECT_TRUE(check.running());
    EXPECT_FALSE(check.start(server.origin() + "/v1", "whisper-1", "tok", [](std::string) {}))
        << "one check at a time";
    ASSERT_TRUE(loop.runUntil([&] { return notice.has_value(); }, 10s));
    EXPECT_EQ(*notice, GetParam().notice);
    EXPECT_FALSE(check.running());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    ASSERT_EQ(request.files.count("file"), 1u);
    // An .m4a, as a dictation's upload is: an endpoint that goes by the format takes it.
    EXPECT_EQ(request.files.find("file")->second.content.substr(4, 8), "ftypM4A ")
        << "a generated clip was sent";
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the clip is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EndpointCheckAnswers,
    ::testing::Values(
        Answer{"transcript", 200, R"({"text":"hello"})", EndpointCheck::acceptedNotice},
        Answer{"silence", 200, R"({"text":""})", EndpointCheck::acceptedNotice},
        Answer{"unauthorised", 401, R"({"error":"bad token"})",
               "The endpoint refused the token (HTTP 401)."},
        Answer{"forbidden", 403, "", "The endpoint refused the token (HTTP 403)."},
        Answer{"unknownModel", 404,
               R"({"error":{"message":"The model `whisper-9` does not exist","type":"x"}})",
               "The endpoint answered HTTP 404: The model `whisper-9` does not exist"},
        Answer{"plainText", 400, "  unsupported model\n",
               "The endpoint answered HTTP 400: unsupported model"},
        Answer{"notTranscription", 200, "<html></html>",
               "The endpoint answered, but not as a transcription endpoint: "
               "The transcription reply could not be read: it is not valid JSON."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(EndpointCheckBeforeUpload, SettingsThatCannotBeTriedAreSaidAtOnceWithoutARequest) {
    test::HttpServer server;
    test::ScratchDirectory scratch;
    test::ThreadedMainLoop loop;
    EndpointCheck check(loop, scratch.path());
    const std::string loopback = server.origin() + "/v1";
    const struct {
        std::string baseURL, model, token, notice;
    } cases[] = {
        {"http://speech.example.test/v1", "m", "tok",
         "Not checked: Use HTTPS, except for a loopback endpoint."},
        {"not a url", "m", "tok", "Not checked: The transcription base URL or model is invalid."},
        {loopback, "m", "  ", EndpointCheck::noTokenNotice},
    };
    for (const auto& c : cases) {
        std::optional<std::string> notice;
        ASSERT_TRUE(check.start(c.baseURL, c.model, c.token, [&](std::string s) { notice = s; }));
        EXPECT_FALSE(notice) << "answered later, never inside the call";
        ASSERT_TRUE(loop.runUntil([&] { return notice.has_value(); }, 5s));
        EXPECT_EQ(*notice, c.notice);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(EndpointCheckBeforeUpload, AClosedPortIsNotReachable) {
    int port = 0;
    {
        test::HttpServer gone;
        port = gone.port();
    }
    test::ScratchDirectory scratch;
    test::ThreadedMainLoop loop;
    EndpointCheck check(loop, scratch.path());
    std::optional<std::string> notice;
    ASSERT_TRUE(check.start("http://127.0.0.1:" + std::to_string(port) + "/v1", "m", "tok",
                            [&](std::string s) { notice = s; }));
    ASSERT_TRUE(loop.runUntil([&] { return notice.has_value(); }, 10s));
    EXPECT_EQ(notice->rfind("The endpoint is not reachable: ", 0), 0u) << *notice;
}

TEST(EndpointCheckMessage, ALongReplyIsCutOnACharacterBoundary) {
    const std::string message = EndpointCheck::endpointMessage(std::string(199, 'a') + "é" + "b");
    EXPECT_EQ(message, std::string(199, 'a') + "…");
}

}  // namespace
}  // namespace plim
