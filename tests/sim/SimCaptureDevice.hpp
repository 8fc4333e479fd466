#pragma once

// A scriptable capture device and its factory. Each device reports into a shared record that
// outlives it, so a test can tell a device that was stopped from one that was only let go.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaptureDevice.hpp"

namespace plim::sim {

struct SimCaptureDeviceRecord {
    std::filesystem::path file;
    RecordingFormat format;
    std::vector<std::string> calls;
    std::vector<int> channelsRead;
    bool destroyed = false;
    // What the device answers.
    bool prepareSucceeds = true;
    bool recordSucceeds = true;
    // What the device says about a failed prepare or record.
    std::string startFailure;
    // When set, the file cannot be finished at the stop, for this reason.
    std::string stopFailure;
    float power = -160.0f;
    // What the device says it heard once stopped; none: it does not listen for speech.
    std::optional<SpeechHeard> speech;
    // Set by the recorder; a test calls it to end the recording as the platform would.
    std::function<void(const std::string&)> interrupt;

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

class SimCaptureDevice final : public CaptureDevice {
public:
    explicit SimCaptureDevice(std::shared_ptr<SimCaptureDeviceRecord> record)
        : record_(std::move(record)) {}
    ~SimCaptureDevice() override { record_->destroyed = true; }

    void setInterruptionHandler(std::function<void(const std::string&)> handler) override {
        record_->interrupt = std::move(handler);
    }
    void setMeteringEnabled(bool enabled) override {
        record_->calls.push_back(enabled ? "meteringOn" : "meteringOff");
    }
    bool prepareToRecord() override {
        record_->calls.push_back("prepare");
        return record_->prepareSucceeds;
    }
    bool record() override {
        record_->calls.push_back("record");
        return record_->recordSucceeds;
    }
    std::string startFailure() const override { return record_->startFailure; }
    Status<std::string> stop() override {
        record_->calls.push_back("stop");
        if (record_->stopFailure.empty()) return Ok{};
        std::error_code ignored;  // as the platform's recorder leaves it: no file
        std::filesystem::remove(record_->file, ignored);
        return record_->stopFailure;
    }
    std::optional<SpeechHeard> speechHeard() const override { return record_->speech; }
    void updateMeters() override { record_->calls.push_back("updateMeters"); }
    float averagePower(int channel) override {
        record_->calls.push_back("averagePower");
        record_->channelsRead.push_back(channel);
        return record_->power;
    }

private:
    std::shared_ptr<SimCaptureDeviceRecord> record_;
};

class SimCaptureDeviceFactory final : public CaptureDeviceFactory {
public:
    Result<std::unique_ptr<CaptureDevice>, CaptureDeviceError> create(
        const std::filesystem::path& file, const RecordingFormat& format) override {
        ++creates;
        if (failNextCreate) {
            auto error = std::move(*failNextCreate);
            failNextCreate.reset();
            return error;
        }
        auto record = std::make_shared<SimCaptureDeviceRecord>(next);
        record->file = file;
        record->format = format;
        devices.push_back(record);
        return std::unique_ptr<CaptureDevice>(std::make_unique<SimCaptureDevice>(record));
    }

    // The answers of the next device made.
    SimCaptureDeviceRecord next;
    std::optional<CaptureDeviceError> failNextCreate;
    std::vector<std::shared_ptr<SimCaptureDeviceRecord>> devices;
    int creates = 0;
};

}  // namespace plim::sim
