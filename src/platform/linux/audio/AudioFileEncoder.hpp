#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Result.hpp"

namespace plim::linux_desktop {

// Encodes one recording's mono float samples into a file its caller created and keeps open.
// Made, begun and finished on one thread at a time; the caller hands it from one to the next.
class AudioFileEncoder {
public:
    virtual ~AudioFileEncoder() = default;
    // Writes the container's header into `fd`, which stays the caller's to close.
    virtual bool begin(int fd) = 0;
    // Encodes samples; after a write error the rest is dropped and finish() reports it.
    virtual void write(const float* samples, std::size_t count) = 0;
    // Why the file takes no more audio, or why begin() could not write the header (the
    // system's words, such as a full disk); empty while it does. Read on the thread that writes.
    virtual std::string failure() const = 0;
    // Encodes what is left and writes the trailer: the file is complete on return. False, with
    // failure() saying why, when any part of it could not be written.
    virtual bool finish() = 0;
};

class AudioFileEncoderFactory {
public:
    virtual ~AudioFileEncoderFactory() = default;
    // An encoder for mono audio; the error describes what failed.
    virtual Result<std::unique_ptr<AudioFileEncoder>, std::string> create(int sampleRate,
                                                                          int bitRate) = 0;
};

// The encoder's libraries take far longer to load than the capture's, so a recording starts
// before they are there and its samples wait for them. This is where a recording learns whether
// they have come: the factory, or why there is none.
using EncoderLoad = Result<AudioFileEncoderFactory*, std::string>;

class EncoderSource {
public:
    virtual ~EncoderSource() = default;
    // Without waiting: the outcome once it is known, nothing while the loading goes on.
    virtual std::optional<EncoderLoad> poll() = 0;
    // Waits for the outcome.
    virtual EncoderLoad wait() = 0;
};

// An outcome that one thread settles and any thread may look for; reset() forgets it for a
// new attempt.
class PendingEncoder final : public EncoderSource {
public:
    void settle(EncoderLoad outcome) {
        {
            std::lock_guard lock(mutex_);
            outcome_.emplace(std::move(outcome));
        }
        settled_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        outcome_.reset();
    }
    std::optional<EncoderLoad> poll() override {
        std::lock_guard lock(mutex_);
        return outcome_;
    }
    EncoderLoad wait() override {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return outcome_.has_value(); });
        return *outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<EncoderLoad> outcome_;
};

}  // namespace plim::linux_desktop
