#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Result.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace plim::linux_desktop {

// Encodes mono float samples as AAC-LC into an MPEG-4 audio (.m4a) file with FFmpeg.
// open() and finish()/discard() belong to one thread; write() may run on another in between.
class AacFileWriter {
public:
    // Opens the encoder; the error is FFmpeg's description of what failed.
    static Result<std::unique_ptr<AacFileWriter>, std::string> create(int sampleRate, int bitRate);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Creates the file (once per writer), which must not exist yet, readable by its owner only, and
    // writes the container header. A file it created is removed again when this fails.
    bool open(const std::filesystem::path& path);
    bool isOpen() const { return fd_ >= 0; }

    // Encodes samples; after a write error the rest is dropped and finish() reports it.
    void write(const float* samples, std::size_t count);
    // Whether a write failed, and why (the system's words, such as a full disk). Read on the
    // thread that writes.
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

    // Encodes what is left, writes the trailer and closes: the file is complete on return.
    // False when any part of the file could not be written.
    bool finish();

    // Closes and removes the file, for a recording that never started.
    void discard();

private:
    AacFileWriter() = default;
    void encodePending();
    void encode(AVFrame* frame);
    void closeFile();
    void fail(int averror);

    AVCodecContext* codec_ = nullptr;
    AVFormatContext* container_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int fd_ = -1;
    std::filesystem::path path_;
    std::size_t pending_ = 0;
    long long nextPts_ = 0;
    bool failed_ = false;
    std::string failure_;
    bool used_ = false;
};

}  // namespace plim::linux_desktop
