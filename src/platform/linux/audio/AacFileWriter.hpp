#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/Result.hpp"
#include "platform/linux/audio/AudioFileEncoder.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace plim::linux_desktop {

// Encodes mono float samples as AAC-LC into an MPEG-4 audio (.m4a) file with FFmpeg.
class AacFileWriter final : public AudioFileEncoder {
public:
    // Opens the encoder; the error is FFmpeg's description of what failed.
    static Result<std::unique_ptr<AacFileWriter>, std::string> create(int sampleRate, int bitRate);
    ~AacFileWriter() override;
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Once per writer: the encoder is drained at the end of its file.
    bool begin(int fd) override;
    void write(const float* samples, std::size_t count) override;
    std::string failure() const override { return failure_; }
    bool finish() override;

private:
    AacFileWriter() = default;
    bool isOpen() const { return fd_ >= 0; }
    void encodePending();
    void encode(AVFrame* frame);
    void closeContainer();
    void fail(int averror);

    AVCodecContext* codec_ = nullptr;
    AVFormatContext* container_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int fd_ = -1;
    std::size_t pending_ = 0;
    long long nextPts_ = 0;
    bool failed_ = false;
    std::string failure_;
    bool used_ = false;
};

// Makes an AacFileWriter for each recording.
class AacFileWriterFactory final : public AudioFileEncoderFactory {
public:
    Result<std::unique_ptr<AudioFileEncoder>, std::string> create(int sampleRate,
                                                                  int bitRate) override;
};

// The encoder of a program that links it rather than loading it: there from the start.
class LinkedAacEncoder final : public EncoderSource {
public:
    std::optional<EncoderLoad> poll() override { return wait(); }
    EncoderLoad wait() override { return &factory_; }

private:
    AacFileWriterFactory factory_;
};

}  // namespace plim::linux_desktop
