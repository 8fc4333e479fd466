#include "transcription/MultipartForm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace plim::MultipartForm {

namespace {

// A recording that cannot be read now will not be readable on a second try either: never
// transient.
Error readError(int error) {
    return PlatformError{
        "The recording could not be read: " + std::generic_category().message(error) + "."};
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void append(std::string& body, std::size_t& at, std::string_view piece) {
    std::memcpy(body.data() + at, piece.data(), piece.size());
    at += piece.size();
}

// One text field, from the line break that ends the part before it to its value's end.
std::string textField(std::string_view boundary, std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    return std::string("\r\n--")
        .append(boundary)
        .append("\r\nContent-Disposition: form-data; name=\"")
        .append(name)
        .append("\"\r\n\r\n")
        .append(value);
}

}  // namespace

Result<std::string, Error> makeBody(const std::filesystem::path& fileURL, std::string_view model,
                                    std::string_view boundary, std::string_view language,
                                    std::string_view prompt) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the open; only a regular
    // file is read.
    const FileDescriptor file(::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return readError(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return readError(errno);
    if (S_ISDIR(status.st_mode)) return readError(EISDIR);
    if (!S_ISREG(status.st_mode)) return readError(EINVAL);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize > maximumFileSize) return Error{PlimError::fileTooLarge()};

    constexpr std::string_view crlf = "\r\n";
    const std::string head = std::string("--").append(boundary).append(crlf).append(
        "Content-Disposition: form-data; name=\"model\"\r\n\r\n");
    const std::string fileHead =
        textField(boundary, "language", language) + textField(boundary, "prompt", prompt) +
        std::string(crlf).append("--").append(boundary).append(crlf).append(
            "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.m4a\"\r\n"
            "Content-Type: audio/mp4\r\n\r\n");
    const std::string tail = std::string(crlf).append("--").append(boundary).append("--\r\n");

    // One buffer of the final size; the file's bytes are read straight into their place.
    std::string body(head.size() + model.size() + fileHead.size() + fileSize + tail.size(), '\0');
    std::size_t at = 0;
    append(body, at, head);
    append(body, at, model);
    append(body, at, fileHead);
    for (std::uint64_t copied = 0; copied < fileSize;) {
        const ssize_t n = ::read(file.get(), body.data() + at, fileSize - copied);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readError(errno);
        // The recording is finished before it is uploaded; a file that shrinks meanwhile
        // cannot be sent as what it was.
        if (n == 0) return Error{PlatformError{"The recording changed while it was being read."}};
        copied += static_cast<std::uint64_t>(n);
        at += static_cast<std::size_t>(n);
    }
    append(body, at, tail);
    return body;
}

}  // namespace plim::MultipartForm
