/*
 * Runs TranscriptionClient against real loopback servers. It checks the request the client builds,
 * how statuses, replies and failures become errors and whether those errors are transient, and the
 * client's redirect, TLS, size and time limits, cancellation, and which thread releases the
 * completion. The fixture's transcribe helper starts one upload and checks that the completion did
 * not run inside the call. It then pumps the ThreadedMainLoop on the test thread until the posted
 * result arrives. HttpServer serves where a parsed view of the request is enough, and RawServer
 * where exact bytes, stalls or trickled replies matter.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServers.hpp"
#include "Printing.hpp"
#include "core/Uuid.hpp"
#include "support/ThreadedMainLoop.hpp"
#include "transcription/MultipartForm.hpp"
#include "transcription/TranscriptionClient.hpp"
#include "transcription/TranscriptionProtocol.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::HttpServer;
using test::RawServer;

// The thread sanitizer's build runs several times slower; its test preset stretches the limits
// of uploads that are meant to succeed (PLIM_TEST_TIME_SCALE), never those a test waits out.
std::chrono::milliseconds stretched(std::chrono::milliseconds limit) {
    // getenv gives null when the variable is unset, and atoi gives 0 for text that is not a
    // number. max keeps the factor at least 1, so an unset, zero or negative scale changes
    // nothing. For example, a scale of 3 turns 5000ms into 15000ms.
    const char* scale = std::getenv("PLIM_TEST_TIME_SCALE");
    return limit * std::max(1, scale ? std::atoi(scale) : 1);
}

// Every network failure's sentence starts with this text, so tests check it only as a prefix,
// since what follows varies.
const std::string networkPrefix = "The transcription request failed: ";

class TranscriptionClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ =
            std::filesystem::temp_directory_path() / ("plim-upload-" + Uuid::random().uuidString());
        std::filesystem::create_directory(directory_);
        recording_ = write("recording.m4a", "\0\x01m4a audio\r\n--x\xff"s);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = directory_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // One dictation's upload through the seam, waited for on this thread's loop. The outcome
    // must not arrive inside the call.
    Result<std::string, Error> transcribe(TranscriptionClient& client, const std::string& baseURL,
                                          const std::string& token = "sk-test",
                                          std::optional<std::filesystem::path> file = {},
                                          std::stop_token stop = {},
                                          std::pair<std::string, std::string> hints = {}) {
        // withHints runs only on a configuration that make accepted. A rejected base URL returns
        // its error at once, without the client being called.
        auto configuration = EndpointConfiguration::make(baseURL, "whisper-1");
        if (configuration)
            configuration = std::move(configuration).value().withHints(hints.first, hints.second);
        if (!configuration) return Error{configuration.error()};
        std::optional<Result<std::string, Error>> outcome;
        client.transcribe(file.value_or(recording_), configuration.value(), token, stop,
                          [&](Result<std::string, Error> result) { outcome = std::move(result); });
        EXPECT_FALSE(outcome.has_value()) << "completed inside the call";
        // runUntil runs the loop's posted work on this thread until outcome is set or 30 seconds
        // pass. A stuck upload then becomes a placeholder error, so the test fails on a comparison
        // instead of hanging.
        if (!loop_.runUntil([&] { return outcome.has_value(); }, 30s)) {
            return Error{PlatformError{"(no outcome)"}};
        }
        return *outcome;
    }
    Result<std::string, Error> transcribe(const std::string& baseURL,
                                          const std::string& token = "sk-test",
                                          std::optional<std::filesystem::path> file = {}) {
        return transcribe(client_, baseURL, token, std::move(file));
    }

    static std::string text(const Result<std::string, Error>& outcome) {
        return outcome ? outcome.value() : "error: " + describe(outcome.error());
    }

    std::filesystem::path directory_;
    std::filesystem::path recording_;
    test::ThreadedMainLoop loop_;
    // client_ is declared after loop_, so it is built after the loop it posts to and destroyed
    // before it. The first limit is the no-progress one and the second is for the whole exchange,
    // as BothTimeoutsEndInRequestTimedOut shows. Both are stretched because these uploads must
    // succeed.
    TranscriptionClient client_{loop_, {stretched(5000ms), stretched(20000ms)}};
};

TEST_F(TranscriptionClientTest, PostsToTheBasePathPlusAudioTranscriptionsOnTheSamePort) {
    HttpServer server;
    // A trailing slash or an empty path on the base adds nothing: each case joins the path and
    // "/audio/transcriptions" with exactly one slash.
    const std::vector<std::pair<std::string, std::string>> table{
        {"/v1", "/v1/audio/transcriptions"},
        {"/v1/", "/v1/audio/transcriptions"},
        {"", "/audio/transcriptions"},
        {"/", "/audio/transcriptions"},
    };
    for (const auto& [basePath, requestPath] : table) {
        SCOPED_TRACE(basePath);
        EXPECT_EQ(text(transcribe(server.origin() + basePath)), "hello");
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().path, requestPath);
    }
    // One request per case means that no transcript took a retry or an extra request.
    EXPECT_EQ(server.requests().size(), table.size());
}

TEST_F(TranscriptionClientTest, SendsTheBodyAndHeadersByteForByte) {
    // The server sets a cookie on every reply; no later request may carry it back.
    RawServer server([](RawServer::Connection& connection) {
        connection.send(
            test::httpReply(200, R"({"text":"hi"})", "Set-Cookie: session=plim-test; Path=/\r\n"));
    });
    // The token has spaces at both ends, symbols that percent-encoding would rewrite, and
    // non-ASCII bytes, and the Authorization header must carry all of them unchanged.
    const std::string token = "  sk-test/+= \xc3\xa9 ";
    // The second body is large enough that libcurl would otherwise ask for a 100 Continue
    // first and, with no such answer coming, wait before sending it.
    const std::vector<std::filesystem::path> files{recording_,
                                                   write("large.m4a", std::string(2'000'000, 'a'))};
    // Two uploads on the same client let the second show whether anything from the first reply,
    // such as its cookie, is carried over.
    for (const auto& file : files)
        ASSERT_EQ(text(transcribe(server.origin() + "/v1", token, file)), "hi");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> boundaries;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string& request = requests[i];
        const auto headEnd = request.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        // The head keeps the CRLF after its last header line, so every header line in it ends the
        // same way.
        const std::string head = request.substr(0, headEnd + 2);
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /v1/audio/transcriptions HTTP/1.1");
        EXPECT_EQ(test::headerValue(head, "Authorization"), "Bearer " + token);
        // An Expect header would have the client wait for a 100 Continue that this responder never
        // sends.
        EXPECT_EQ(test::headerValue(head, "Expect"), "");
        EXPECT_EQ(test::headerValue(head, "Cookie"), "");

        const std::string contentType = test::headerValue(head, "Content-Type");
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_EQ(contentType.substr(0, prefix.size()), prefix);
        const std::string boundary = contentType.substr(prefix.size());
        EXPECT_TRUE(std::regex_match(
            boundary,
            std::regex("Plim-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << boundary;
        boundaries.push_back(boundary);

        // Rebuilding the body with the boundary the client chose gives the exact bytes it should
        // have sent. Any re-encoding or truncation on the wire then shows.
        const auto expected = MultipartForm::makeBody(files[i], "whisper-1", boundary);
        ASSERT_TRUE(expected.ok());
        // A bare == keeps a failure from printing two megabytes of body.
        EXPECT_TRUE(request.substr(headEnd + 4) == expected.value()) << "the body differs";
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
}

TEST_F(TranscriptionClientTest, TheServersMultipartParserFindsModelAndFile) {
    HttpServer server;
    std::string large(25'000'000, '\0');
    // The bytes vary instead of repeating one value, so a dropped, duplicated or shifted range
    // changes the parsed content.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
    const std::vector<std::pair<std::string, std::string>> table{
        {"small.m4a", "\0\x01m4a audio\r\n--x\xff"s},
        {"empty.m4a", ""},
        {"limit.m4a", large},
    };
    for (const auto& [name, bytes] : table) {
        SCOPED_TRACE(name);
        ASSERT_EQ(text(transcribe(server.origin() + "/v1", "sk-test", write(name, bytes))),
                  "hello");
        // files is the server's own multipart parse, which checks the client's body independently.
        const auto files = server.requests().back().files;
        ASSERT_EQ(files.count("model"), 1u);
        ASSERT_EQ(files.count("file"), 1u);
        EXPECT_EQ(files.find("model")->second.content, "whisper-1");
        const auto& file = files.find("file")->second;
        EXPECT_EQ(file.filename, "dictation.m4a");
        EXPECT_EQ(file.content_type, "audio/mp4");
        EXPECT_TRUE(file.content == bytes) << "file differs; " << file.content.size() << " bytes";
    }

    // Neither the oversized file nor the missing one may reach the server. The request counts
    // before and after prove that both fail before anything is sent.
    const std::size_t before = server.requests().size();
    const auto over =
        transcribe(server.origin() + "/v1", "sk-test", write("over.m4a", large + "x"));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), Error{PlimError::fileTooLarge()});
    EXPECT_FALSE(isTransient(over.error())) << "the same file is as large tomorrow";
    const auto missing = transcribe(server.origin() + "/v1", "sk-test", directory_ / "missing.m4a");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(std::holds_alternative<PlatformError>(missing.error()));
    EXPECT_FALSE(isTransient(missing.error())) << "an unreadable recording stays unreadable";
    EXPECT_EQ(server.requests().size(), before) << "a request was made for an unsendable file";
}

TEST_F(TranscriptionClientTest, LanguageAndVocabularyTravelAsTheirOwnFieldsOnlyWhenSet) {
    HttpServer server;
    // The vocabulary holds what a multipart body must carry untouched: line breaks, quotes,
    // something that looks like a boundary, text beyond ASCII.
    const std::string vocabulary = "Kubernetes, \"Plim\", Zoë\r\n--Plim-x\nGnocchi";
    struct Case {
        std::string language, vocabulary;
        std::optional<std::string> sentLanguage, sentPrompt;  // none: no such field
    };
    // " DE " is sent trimmed and lower-cased. An empty language or vocabulary leaves its field
    // out, and the vocabulary travels as the prompt field, byte for byte.
    const std::vector<Case> table{
        {"", "", std::nullopt, std::nullopt},
        {" DE ", "", "de", std::nullopt},
        {"", vocabulary, std::nullopt, vocabulary},
        {"fr", vocabulary, "fr", vocabulary},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.language + "|" + c.vocabulary);
        ASSERT_EQ(text(transcribe(client_, server.origin() + "/v1", "sk-test", {}, {},
                                  {c.language, c.vocabulary})),
                  "hello");
        const auto files = server.requests().back().files;
        const auto field = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = files.find(name);
            if (found == files.end()) return std::nullopt;
            return found->second.content;
        };
        EXPECT_EQ(field("model"), "whisper-1");
        EXPECT_EQ(field("file"), "\0\x01m4a audio\r\n--x\xff"s);
        EXPECT_EQ(field("language"), c.sentLanguage);
        EXPECT_EQ(field("prompt"), c.sentPrompt);
        // Each bool adds 0 or 1, so the count is model and file plus one field per hint that was
        // set, which rules out empty extra fields.
        EXPECT_EQ(files.size(), 2u + c.sentLanguage.has_value() + c.sentPrompt.has_value());
    }
}

TEST_F(TranscriptionClientTest, OnlyA2xxStatusPassesAndABusyOrFailingServerMayAnswerLater) {
    HttpServer server;
    // status is atomic because the handler reads it on the server's thread while the test writes
    // it here.
    std::atomic<int> status = 200;
    server.setHandler([&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(R"({"text":"hello"})", "application/json");
    });
    // Transient: asked to wait (408, 429) or a server-side failure (5xx); a refusal of the
    // request itself is not.
    const std::vector<std::pair<int, bool>> failures{
        {300, false}, {400, false}, {401, false}, {404, false}, {407, false}, {408, true},
        {413, false}, {429, true},  {500, true},  {503, true},  {599, true},  {600, false},
    };
    for (const int code : {200, 201, 299}) {
        SCOPED_TRACE(code);
        status = code;
        EXPECT_EQ(text(transcribe(server.origin() + "/v1")), "hello");
    }
    for (const auto& [code, transient] : failures) {
        SCOPED_TRACE(code);
        status = code;
        const auto outcome = transcribe(server.origin() + "/v1");
        ASSERT_FALSE(outcome.ok());
        // Every status outside 2xx, 3xx included, comes back as serverStatus carrying the code
        // itself. 600 shows that codes past 599 do not count as server failures.
        EXPECT_EQ(outcome.error(), Error{PlimError::serverStatus(code)});
        EXPECT_EQ(isTransient(outcome.error()), transient);
    }
    // HTTP makes every 1xx an interim reply, so what follows a 199 is read as the reply
    // itself; it is not HTTP, and the exchange fails instead of passing.
    status = 199;
    const auto interim = transcribe(server.origin() + "/v1");
    ASSERT_FALSE(interim.ok());
    // Only the kind is compared: this is a network failure, not serverStatus(199).
    EXPECT_EQ(std::get<PlimError>(interim.error()).kind(), PlimError::Case::network);
}

TEST_F(TranscriptionClientTest, DecodesTheReplyStrictly) {
    HttpServer server;
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> transcript;  // none: decoding fails
        std::optional<PlimError> error = {};
    };
    // The transcript is trimmed at both ends, including the non-ASCII spaces in the second case,
    // and extra fields are ignored. Text that trims to nothing is emptyTranscript. A 204 with no
    // body, a key in the wrong case, a text that is not a string, a reply that is not an object,
    // truncated JSON and invalid UTF-8 all fail to decode.
    const std::vector<Case> table{
        {200, R"({"text":"  hello\n"})", "hello"},
        {200, R"({"text":"\u00a0Gr\u00fc\u00dfe\u2028"})", "Gr\u00fc\u00dfe"},
        {200, R"({"text":"hi","language":"en","duration":1.5,"segments":[]})", "hi"},
        {200, R"({"text":" \n\t\r\n "})", std::nullopt, PlimError::emptyTranscript()},
        {200, R"({"text":""})", std::nullopt, PlimError::emptyTranscript()},
        {204, "", std::nullopt},
        {200, R"({"Text":"hi"})", std::nullopt},
        {200, R"({"text":null})", std::nullopt},
        {200, R"({"text":5})", std::nullopt},
        {200, R"({"text":["hi"]})", std::nullopt},
        {200, R"(["hi"])", std::nullopt},
        {200, R"("hi")", std::nullopt},
        {200, "hi", std::nullopt},
        {200, R"({"text":"hi")", std::nullopt},
        {200, "{\"text\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.body);
        // The handler is replaced in each case. It captures c by reference, which stays valid
        // because table outlives the loop.
        server.setHandler([&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (!c.body.empty()) response.set_content(c.body, "application/json");
        });
        const auto outcome = transcribe(server.origin());
        if (c.transcript) {
            EXPECT_EQ(text(outcome), *c.transcript);
        } else if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), Error{*c.error});
            EXPECT_FALSE(isTransient(outcome.error())) << "the same speech says nothing again";
        } else {
            ASSERT_FALSE(outcome.ok());
            ASSERT_TRUE(std::holds_alternative<PlatformError>(outcome.error()))
                << describe(outcome.error());
            // A reply that could not be read is transient, unlike an empty transcript, which the
            // same audio would give again.
            EXPECT_TRUE(isTransient(outcome.error())) << "a reply that could not be read";
            EXPECT_EQ(
                describe(outcome.error()).rfind("The transcription reply could not be read", 0),
                0u);
        }
    }
}

TEST_F(TranscriptionClientTest, ASuccessfulReplyIsReadOnlyUpToTheCap) {
    HttpServer server;
    const std::string transcript = R"({"text":"hi"})";
    // compress2 needs a destination of known capacity. A hundredth of the cap is tried, and the
    // Z_OK check fails if the spaces do not compress into it.
    std::string compressed(maximumReplySize / 100, '\0');
    {
        // A deflated body that expands past the cap on arrival: the cap counts what the
        // body becomes, not what crossed the wire.
        const std::string expanded = transcript + std::string(maximumReplySize, ' ');
        uLongf size = compressed.size();
        // compress2 writes the zlib format, which HTTP's deflate coding carries. size goes in as
        // the capacity and comes back as the length written.
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                            reinterpret_cast<const Bytef*>(expanded.data()), expanded.size(), 9),
                  Z_OK);
        compressed.resize(size);
    }
    struct Case {
        std::string name;
        int status;
        std::size_t bodySize;  // the body streamed: the transcript padded with spaces
        std::optional<std::string> transcript;
        std::optional<PlimError> error = {};
    };
    // A body of exactly maximumReplySize bytes still decodes, while one byte more, or far more,
    // fails with oversizedReply. A 500 reports its status without its huge body being read. The
    // deflated body fails because it expands to the transcript plus cap spaces.
    const std::vector<Case> table{
        {"exactly the cap", 200, maximumReplySize, "hi"},
        {"one byte over", 200, maximumReplySize + 1, std::nullopt},
        {"300 MB", 200, 300'000'000, std::nullopt},
        {"an error reply's body is never kept", 500, 300'000'000, std::nullopt,
         PlimError::serverStatus(500)},
        {"deflated", 200, 0, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Shared with the server's thread, which may still be streaming the body to a client
        // that has hung up when the next case begins.
        const auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        server.setHandler([&, sent](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (c.bodySize == 0) {
                response.set_header("Content-Encoding", "deflate");
                // A type the server would not compress again on its own.
                response.set_content(compressed, "application/octet-stream");
                return;
            }
            // The body is produced as the client reads it, so hundreds of megabytes are never held
            // at once. sent counts the bytes handed over.
            response.set_content_provider(c.bodySize, "application/octet-stream",
                                          [&transcript, sent, size = c.bodySize](
                                              size_t offset, size_t, httplib::DataSink& sink) {
                                              // Only the first piece starts with the JSON, and
                                              // resize pads or cuts each piece with spaces, which
                                              // JSON allows after the value. For example, a
                                              // 3,000,000-byte body goes out as 1,048,576,
                                              // 1,048,576 and 902,848 bytes.
                                              std::string piece = offset == 0 ? transcript : "";
                                              piece.resize(std::min<size_t>(1 << 20, size - offset),
                                                           ' ');
                                              *sent += piece.size();
                                              return sink.write(piece.data(), piece.size());
                                          });
        });
        const auto outcome = transcribe(server.origin());
        if (c.transcript) {
            EXPECT_EQ(text(outcome), *c.transcript);
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error ? Error{*c.error} : oversizedReply());
            // The exchange ended early instead of reading the rest.
            EXPECT_LT(sent->load(), 16 * maximumReplySize);
        }
    }
}

TEST_F(TranscriptionClientTest, FollowsRedirectsWithinTheOrigin) {
    HttpServer server;
    std::atomic<int> redirect = 0;
    // Only the transcription path redirects, to an absolute Location on the same origin, and every
    // other path answers "moved".
    server.setHandler([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/v1/audio/transcriptions") {
            response.status = redirect;
            response.set_header("Location", server.origin() + "/v2/moved");
        } else {
            response.set_content(R"({"text":"moved"})", "application/json");
        }
    });
    struct Case {
        int status;
        std::string method;  // of the follow-up
    };
    // 301, 302 and 303 turn the follow-up into a GET without the file, while 307 and 308 repeat
    // the POST with its body. The Authorization header is kept in every case, because the
    // follow-up stays on the origin.
    const std::vector<Case> table{
        {301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.status);
        redirect = c.status;
        const std::size_t before = server.requests().size();
        EXPECT_EQ(text(transcribe(server.origin() + "/v1", "sk-test")), "moved");
        const auto requests = server.requests();
        // Each case makes exactly two requests: the one that was redirected and its follow-up.
        ASSERT_EQ(requests.size(), before + 2);
        const auto& followUp = requests.back();
        EXPECT_EQ(followUp.path, "/v2/moved");
        EXPECT_EQ(followUp.method, c.method);
        EXPECT_EQ(followUp.files.count("file"), c.method == "POST" ? 1u : 0u);
        EXPECT_EQ(followUp.headers.find("Authorization")->second, "Bearer sk-test");
    }
}

TEST_F(TranscriptionClientTest, RefusesRedirectsToAnotherOriginWithoutContactingIt) {
    HttpServer server;
    // A second server on its own port stands for another origin that must never be contacted.
    HttpServer elsewhere;
    std::string location;
    int code = 0;
    server.setHandler([&](const httplib::Request&, httplib::Response& response) {
        response.status = code;
        if (!location.empty()) response.set_header("Location", location);
    });
    struct Case {
        int status;
        std::string location;
    };
    const std::vector<Case> table{
        {302, elsewhere.origin() + "/v1/audio/transcriptions"},                  // another port
        {307, "http://localhost:" + std::to_string(server.port()) + "/stolen"},  // another host
        {308, "https://127.0.0.1:" + std::to_string(server.port()) + "/v1"},     // another scheme
        {302, ""},                                                               // nowhere
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.location);
        code = c.status;
        location = c.location;
        const std::size_t before = server.requests().size();
        const auto outcome = transcribe(server.origin() + "/v1", "sk-secret");
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), Error{PlimError::serverStatus(c.status)});
        // Only the first request reached this server, so nothing was followed, not even back to
        // the same server.
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "the token reached another origin";
}

TEST_F(TranscriptionClientTest, RefusesAServerWhoseCertificateNoOneVouchesFor) {
    const test::SelfSignedCertificate certificate;
    HttpServer server(certificate);
    const auto outcome = transcribe(server.origin() + "/v1", "sk-secret");
    ASSERT_FALSE(outcome.ok());
    const std::string sentence = describe(outcome.error());
    EXPECT_EQ(sentence.rfind(networkPrefix, 0), 0u) << sentence;
    EXPECT_NE(sentence.find("certificate"), std::string::npos) << sentence;
    // The server recorded nothing, so neither a request nor the token reached it.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TranscriptionClientTest, BothTimeoutsEndInRequestTimedOut) {
    // This server takes the request and never answers, so only the no-progress limit can end the
    // exchange.
    RawServer silent([](RawServer::Connection& connection) { connection.wait(60s); });
    RawServer trickling([](RawServer::Connection& connection) {
        // This server promises 100,000 bytes and sends one every 50 ms. Data keeps arriving, so
        // only the whole-exchange limit can end the exchange, and wait returns false once the
        // client hangs up.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        while (connection.wait(50ms)) connection.send(" ");
    });
    struct Case {
        std::string name;
        const RawServer& server;
        TranscriptionTimeouts timeouts;
    };
    // Each case sets the limit under test short and the other one long. These limits are not
    // stretched, because these exchanges are waited out.
    const std::vector<Case> table{
        {"no progress", silent, {300ms, 20000ms}},
        {"whole exchange", trickling, {5000ms, 700ms}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        TranscriptionClient client(loop_, c.timeouts);
        const auto started = Clock::now();
        const auto outcome = transcribe(client, c.server.origin() + "/v1");
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), Error{PlimError::requestTimedOut()});
        EXPECT_TRUE(isTransient(outcome.error()));
        // Four seconds is well above 300 ms and 700 ms but below the other limit and the servers'
        // 60-second wait, so the short limit must be what fired.
        EXPECT_LT(Clock::now() - started, 4s);
    }
}

TEST_F(TranscriptionClientTest, AnUnreachableServerIsANetworkFailure) {
    // The port was bound and then released, so the connection is refused. The result is a
    // transient network failure whose sentence adds detail after the prefix.
    const auto outcome =
        transcribe("http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/v1");
    ASSERT_FALSE(outcome.ok());
    ASSERT_TRUE(std::holds_alternative<PlimError>(outcome.error()));
    EXPECT_EQ(std::get<PlimError>(outcome.error()).kind(), PlimError::Case::network);
    EXPECT_TRUE(isTransient(outcome.error()));
    const std::string sentence = describe(outcome.error());
    EXPECT_EQ(sentence.rfind(networkPrefix, 0), 0u);
    EXPECT_GT(sentence.size(), networkPrefix.size());
}

TEST_F(TranscriptionClientTest, AStopOrTheClientsEndCancelsAnUploadInFlight) {
    RawServer silent([](RawServer::Connection& connection) { connection.wait(60s); });
    const auto cancelled = Error{PlimError::network("The request was cancelled.")};

    std::stop_source stop;
    // The stop arrives 200 ms in, while the silent server is still holding the request.
    loop_.schedule(200ms, [&] { stop.request_stop(); });
    const auto stopped = transcribe(client_, silent.origin(), "sk-test", {}, stop.get_token());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), cancelled);

    auto client = std::make_unique<TranscriptionClient>(loop_);
    std::optional<Result<std::string, Error>> outcome;
    client->transcribe(recording_, EndpointConfiguration{silent.origin(), "m"}, "sk-test", {},
                       [&](Result<std::string, Error> result) { outcome = std::move(result); });
    // The server takes one connection at a time. A second recorded request means the stopped
    // connection has closed and this upload's request has arrived, so the upload is in flight.
    ASSERT_TRUE(loop_.runUntil([&] { return silent.requests().size() == 2; }, 5s));
    const auto closing = Clock::now();
    // Destroying the client must cancel the upload instead of waiting out the server's 60 seconds.
    client.reset();
    EXPECT_LT(Clock::now() - closing, 3s);
    // The completion still arrives through the loop after the client is gone, with the same
    // cancelled error as the stop.
    ASSERT_TRUE(loop_.runUntil([&] { return outcome.has_value(); }, 1s));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), cancelled);
}

TEST_F(TranscriptionClientTest, WhatTheCompletionHoldsIsLetGoOnTheMainThread) {
    // The completion carries the session, whose focus target holds accessibility objects that
    // only the main thread may release. This loop keeps the worker inside post() until the
    // main thread has run the posted work and dropped it, so the worker finishes last.
    class HandOverLoop final : public MainLoop {
    public:
        explicit HandOverLoop(test::ThreadedMainLoop& inner) : inner_(inner) {}
        void post(std::function<void()> work) override {
            auto ran = std::make_shared<std::promise<void>>();
            auto ranFuture = ran->get_future();
            inner_.post([work = std::move(work), ran]() mutable {
                work();
                // Clearing work before signalling destroys the completion and what it captured on
                // the loop's thread, while the worker is still blocked in post.
                work = nullptr;
                ran->set_value();
            });
            ranFuture.wait();
        }
        std::shared_ptr<ScheduledCall> schedule(Clock::duration delay,
                                                std::function<void()> work) override {
            return inner_.schedule(delay, std::move(work));
        }
        Clock::time_point now() const override { return inner_.now(); }

    private:
        test::ThreadedMainLoop& inner_;
    };
    struct Held {
        std::thread::id* releasedOn;
        // The temporary Held built for make_shared writes here too. The shared copy is released
        // later, so its destructor decides the final value.
        ~Held() { *releasedOn = std::this_thread::get_id(); }
    };

    HttpServer server;
    HandOverLoop handOver(loop_);
    std::thread::id releasedOn;
    std::optional<Result<std::string, Error>> outcome;
    {
        TranscriptionClient client(handOver);
        auto held = std::make_shared<Held>(Held{&releasedOn});
        client.transcribe(recording_, EndpointConfiguration{server.origin(), "m"}, "sk-test", {},
                          [&, held](Result<std::string, Error> result) { outcome = result; });
        // This drops the test's own reference, so the completion holds the last one.
        held.reset();
        ASSERT_TRUE(loop_.runUntil([&] { return outcome.has_value(); }, 10s));
    }  // waits for the worker
    EXPECT_EQ(text(*outcome), "hello");
    // The loop runs on the test thread, so equal ids mean the shared Held was released there and
    // not on the worker.
    EXPECT_EQ(releasedOn, std::this_thread::get_id());
}

TEST_F(TranscriptionClientTest, ATokenThatWouldBreakTheHeaderIsNeverSent) {
    HttpServer server;
    // The tokens are a CR LF pair that would start a new header, a bare LF, and an embedded NUL
    // kept by the s suffix.
    for (const std::string& token :
         {std::string("sk-a\r\nX-Injected: 1"), std::string("sk-a\nb"), "sk\0a"s}) {
        const auto outcome = transcribe(server.origin() + "/v1", token);
        ASSERT_FALSE(outcome.ok());
        // The error sentence must not echo the token back.
        EXPECT_EQ(describe(outcome.error()).find("sk-"), std::string::npos);
        EXPECT_EQ(std::get<PlimError>(outcome.error()).kind(), PlimError::Case::network);
        EXPECT_FALSE(isTransient(outcome.error())) << "the same token breaks the header again";
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace plim
