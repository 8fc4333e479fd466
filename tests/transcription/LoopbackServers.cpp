#include "LoopbackServers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace plim::test {

SelfSignedCertificate::SelfSignedCertificate() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plim-tls-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    certificate = directory / "certificate.pem";
    key = directory / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

SelfSignedCertificate::~SelfSignedCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
    start();
}

HttpServer::HttpServer(const SelfSignedCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(),
                                                   certificate.key.c_str())),
      secure_(true) {
    start();
}

void HttpServer::start() {
    handler_ = [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"text":"hello"})", "application/json");
    };
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({request.method, request.path, request.headers, request.files});
            handler = handler_;
        }
        handler(request, response);
    };
    // Without it a reply on a reused connection waits out a delayed ACK (about 40 ms).
    server_->set_tcp_nodelay(true);
    server_->Get(".*", route);
    server_->Post(".*", route);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the accept loop runs, and a server stopped too early would
    // then never end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) throw std::runtime_error("the loopback server did not start");
}

HttpServer::~HttpServer() {
    server_->stop();
    thread_.join();
}

void HttpServer::setHandler(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string HttpServer::origin() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

namespace {

int loopbackListener(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback socket");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::string headerValue(const std::string& head, std::string name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    const auto start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

int unusedPort() {
    int port = 0;
    ::close(loopbackListener(port));
    return port;
}

std::string httpReply(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Reason\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void RawServer::Connection::send(const std::string& bytes) const {
    ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

RawServer::RawServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = loopbackListener(port_);
    if (::listen(listener_, 8) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    (void)!::write(wakePipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::vector<std::string> RawServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::serve() {
    // Waits until `fd` is readable: false when the server is closing or `timeoutMs` passes.
    const auto readable = [this](int fd, int timeoutMs) {
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) return false;
        return fds[0].revents == 0 && fds[1].revents != 0;
    };
    for (;;) {
        if (!readable(listener_, -1)) return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::string request;
        std::size_t expected = std::string::npos;
        char buffer[65536];
        while (request.size() != expected && readable(socket, 5000)) {
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto headEnd = request.find("\r\n\r\n");
            if (expected == std::string::npos && headEnd != std::string::npos) {
                const std::string length =
                    headerValue(request.substr(0, headEnd + 2), "Content-Length");
                expected = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
            }
        }
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Connection connection{
            socket, request, [this, socket](std::chrono::milliseconds duration) {
                pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {socket, POLLIN | POLLRDHUP, 0}};
                return ::poll(fds, 2, static_cast<int>(duration.count())) == 0;
            }};
        responder_(connection);
        ::close(socket);
    }
}

}  // namespace plim::test
