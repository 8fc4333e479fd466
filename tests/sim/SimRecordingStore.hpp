#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/RecordingStore.hpp"

namespace plim::sim {

// Kept recordings in a folder of the test's own, their facts in memory, and a counter for
// a clock.
class SimRecordingStore final : public RecordingStore {
public:
    Result<KeptRecording, PlatformError> keep(const std::filesystem::path& file,
                                              const RecordingFacts& facts) override;
    std::vector<KeptRecording> list() override;
    void remove(const KeptRecording& recording) override;

    // Where kept files go; made on the first keep.
    std::filesystem::path folder;
    // When set, the next keep fails with this text and moves nothing.
    std::optional<std::string> failNextKeep;
    int keeps = 0;
    int removals = 0;

private:
    std::vector<KeptRecording> kept_;  // oldest first
    int clock_ = 0;
};

}  // namespace plim::sim
