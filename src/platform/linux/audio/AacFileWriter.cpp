/*
 * Encodes mono float audio as AAC-LC and muxes it into an MPEG-4 audio container written through a
 * descriptor the caller owns. create() opens the encoder and allocates one reusable frame. begin()
 * builds the container with custom I/O and pushes the header out at once. write() fills the frame
 * up to the encoder's frame size and encodes each full one. finish() encodes the partial tail,
 * drains the encoder and writes the trailer. After the first error, failed_ stops all further
 * encoding and failure_ keeps FFmpeg's description of it.
 */
#include "platform/linux/audio/AacFileWriter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace plim::linux_desktop {

namespace {

// The buffer is released in closeContainer through io_->buffer rather than through this size or
// the original pointer.
constexpr int ioBufferSize = 64 * 1024;

std::string describe(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

// The muxer writes through the caller's descriptor so that the file is the one it created
// exclusively; FFmpeg's file protocol would truncate whatever sits at the path.
int writeToFile(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int written = 0;
    // Loops because write may take less than the whole block; an interrupted call is retried, and
    // any other error goes back to FFmpeg as an AVERROR code.
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, std::size_t(size - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        written += int(n);
    }
    return written;
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // AVSEEK_SIZE asks for the file's size, not a move; fstat gives it without changing the
    // position.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? std::int64_t(status.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag, not a whence value, so it is masked off before lseek sees it.
    const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : std::int64_t(position);
}

}  // namespace

Result<std::unique_ptr<AacFileWriter>, std::string> AacFileWriter::create(int sampleRate,
                                                                          int bitRate) {
    // The program reports through its status alone; FFmpeg's notices would go to stderr.
    static std::once_flag quiet;
    // call_once sets the process-wide log level a single time, even when writers are created on
    // several threads.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return std::string("The AAC encoder is not available.");
    std::unique_ptr<AacFileWriter> writer(new AacFileWriter);
    writer->codec_ = avcodec_alloc_context3(aac);
    writer->frame_ = av_frame_alloc();
    writer->packet_ = av_packet_alloc();
    // Returning here destroys the partly built writer, and its destructor frees whichever of the
    // three was allocated.
    if (!writer->codec_ || !writer->frame_ || !writer->packet_) return describe(AVERROR(ENOMEM));

    AVCodecContext* codec = writer->codec_;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = sampleRate;
    // A time base of one over the sample rate makes each pts a count of samples: at 16000 Hz with
    // 1024-sample frames, the second frame gets pts 1024, which is 64 ms.
    codec->time_base = AVRational{1, sampleRate};
    codec->bit_rate = bitRate;
    codec->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&codec->ch_layout, 1);
    // MPEG-4 files carry the decoder configuration once, in the header.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int status = avcodec_open2(codec, aac, nullptr); status < 0) return describe(status);

    AVFrame* frame = writer->frame_;
    frame->format = codec->sample_fmt;
    frame->sample_rate = sampleRate;
    // frame_size is known only once avcodec_open2 has run, so the frame is sized here; every full
    // frame holds exactly this many samples.
    frame->nb_samples = codec->frame_size;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    if (int status = av_frame_get_buffer(frame, 0); status < 0) return describe(status);
    return writer;
}

AacFileWriter::~AacFileWriter() {
    closeContainer();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

bool AacFileWriter::begin(int fd) {
    // used_ is set before any setup, so a begin that fails still uses up the writer.
    if (used_ || fd < 0) return false;
    used_ = true;
    fd_ = fd;

    // "ipod" is FFmpeg's muxer for .m4a files.
    bool ready = avformat_alloc_output_context2(&container_, nullptr, "ipod", nullptr) >= 0;
    AVStream* stream = ready ? avformat_new_stream(container_, nullptr) : nullptr;
    ready = stream && avcodec_parameters_from_context(stream->codecpar, codec_) >= 0;
    if (ready) {
        stream->time_base = codec_->time_base;
        auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
        // The opaque pointer is &fd_, a member, so the callbacks read the descriptor as long as
        // the writer lives; the 1 makes the context writable.
        io_ = buffer ? avio_alloc_context(buffer, ioBufferSize, 1, &fd_, nullptr, &writeToFile,
                                          &seekInFile)
                     : nullptr;
        if (!io_) av_free(buffer);
        ready = io_ != nullptr;
    }
    if (ready) {
        container_->pb = io_;
        // The custom-I/O flag tells libavformat that pb is not its own to close; closeContainer
        // frees it.
        container_->flags |= AVFMT_FLAG_CUSTOM_IO;
        const int header = avformat_write_header(container_, nullptr);
        ready = header >= 0;
        // The header would wait in the buffer for seconds of audio: written now, a folder that
        // takes no data (a full disk) fails the start rather than the whole recording.
        if (ready) {
            avio_flush(io_);
            ready = io_->error >= 0;
        }
        // header is described only when it failed; otherwise the failure came from the flush.
        if (!ready) failure_ = describe(header < 0 ? header : io_->error);
    }
    if (!ready) {
        closeContainer();
        return false;
    }
    pending_ = 0;
    nextPts_ = 0;
    failed_ = false;
    failure_.clear();
    return true;
}

void AacFileWriter::write(const float* samples, std::size_t count) {
    if (!isOpen() || failed_) return;
    const auto frameSize = std::size_t(codec_->frame_size);
    while (count > 0) {
        // The encoder may still hold the previous frame's buffer.
        if (int status = pending_ == 0 ? av_frame_make_writable(frame_) : 0; status < 0) {
            fail(status);
            return;
        }
        // Copies only what fills the frame: with a frame size of 1024, 600 pending and 1000
        // incoming, 424 are copied and the frame is encoded, then the next pass copies the
        // remaining 576.
        const std::size_t n = std::min(count, frameSize - pending_);
        // One channel, so planar and interleaved samples are laid out alike.
        std::memcpy(reinterpret_cast<float*>(frame_->data[0]) + pending_, samples,
                    n * sizeof(float));
        pending_ += n;
        samples += n;
        count -= n;
        if (pending_ == frameSize) encodePending();
    }
}

void AacFileWriter::encodePending() {
    frame_->nb_samples = int(pending_);
    frame_->pts = nextPts_;
    nextPts_ += (long long)pending_;
    pending_ = 0;
    encode(frame_);
}

void AacFileWriter::encode(AVFrame* frame) {
    if (failed_) return;
    if (int status = avcodec_send_frame(codec_, frame); status < 0) {
        fail(status);
        return;
    }
    for (;;) {
        const int status = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the encoder needs more input and EOF that it is fully drained; neither one
        // is a failure.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) {
            fail(status);
            return;
        }
        packet_->stream_index = 0;
        // Packets carry the codec's sample-count time base, while the muxer may have set another
        // on the stream when it wrote the header, so timestamps are rescaled.
        av_packet_rescale_ts(packet_, codec_->time_base, container_->streams[0]->time_base);
        if (int written = av_interleaved_write_frame(container_, packet_); written < 0) {
            fail(written);
            return;
        }
    }
}

void AacFileWriter::fail(int averror) {
    failed_ = true;
    failure_ = describe(averror);
}

bool AacFileWriter::finish() {
    if (!isOpen()) return false;
    if (pending_ > 0 && !failed_) {
        // encodePending still runs after a failure so pending_ is cleared; encode then returns at
        // once because failed_ is set.
        if (int status = av_frame_make_writable(frame_); status < 0) fail(status);
        encodePending();
    }
    // A null frame switches the encoder to draining, so it hands out the packets it still holds.
    encode(nullptr);
    if (!failed_) {
        if (const int trailer = av_write_trailer(container_); trailer < 0) fail(trailer);
    }
    // Flushed even after a failure, so the bytes already muxed reach the file.
    avio_flush(io_);
    if (!failed_ && io_->error < 0) fail(io_->error);
    closeContainer();
    return !failed_;
}

void AacFileWriter::closeContainer() {
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (container_) {
        // pb is cleared because io_ was freed just above, and the context must not keep pointing
        // at it.
        container_->pb = nullptr;
        avformat_free_context(container_);
        container_ = nullptr;
    }
    // Only isOpen() is affected; the descriptor itself stays open because it belongs to the
    // caller.
    fd_ = -1;
}

Result<std::unique_ptr<AudioFileEncoder>, std::string> AacFileWriterFactory::create(int sampleRate,
                                                                                    int bitRate) {
    auto writer = AacFileWriter::create(sampleRate, bitRate);
    // An error string from the concrete writer passes through unchanged; a success is converted to
    // the interface type.
    if (!writer) return writer.error();
    return std::unique_ptr<AudioFileEncoder>(std::move(writer).value());
}

}  // namespace plim::linux_desktop
