#pragma once

// Real servers on 127.0.0.1 with a port the system picks, for exchanges over a real socket.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plim::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    httplib::MultipartFormDataMap files;  // as the server's own multipart parser found them
};

// A certificate for 127.0.0.1 that no authority signed, made with openssl for this run.
struct SelfSignedCertificate {
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    std::filesystem::path directory;
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// cpp-httplib answering every GET and POST through `handler`; every request is recorded
// before the handler runs. Answers 200 {"text":"hello"} until a handler is set.
class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpServer();
    explicit HttpServer(const SelfSignedCertificate& certificate);
    ~HttpServer();

    void setHandler(Handler handler);
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), the origin to build URLs from.
    std::string origin() const;
    std::vector<RecordedRequest> requests() const;

private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool secure_ = false;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
};

// A bare TCP server for what an HTTP library will not do: hand over the request bytes exactly
// as they arrived, stall, or answer byte by byte. Serves one connection at a time.
class RawServer {
public:
    struct Connection {
        int socket;
        std::string request;  // head and body, as received
        // Waits up to `duration`; false at once when the client hangs up or the server closes.
        std::function<bool(std::chrono::milliseconds)> wait;
        void send(const std::string& bytes) const;
    };
    using Responder = std::function<void(Connection&)>;

    explicit RawServer(Responder responder);
    ~RawServer();

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const;

private:
    void serve();

    Responder responder_;
    int listener_ = -1;
    int port_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// An HTTP/1.1 reply with a body and the connection closed after it; `extraHeaders` are whole
// header lines, each ending in CRLF.
std::string httpReply(int status, const std::string& body, const std::string& extraHeaders = {});

// The value of header `name` (any case) in an HTTP head, or empty.
std::string headerValue(const std::string& head, std::string name);

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unusedPort();

}  // namespace plim::test
