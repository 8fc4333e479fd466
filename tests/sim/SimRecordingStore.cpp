/*
 * Keeps recordings by moving their files into one folder and remembering their facts in memory,
 * with a counter for a clock. keep moves a file and records it, list forgets entries whose file
 * has gone and returns the rest newest first, remove deletes both file and entry.
 */
#include "sim/SimRecordingStore.hpp"

#include <algorithm>
#include <cstdio>

namespace plim::sim {

Result<KeptRecording, PlatformError> SimRecordingStore::keep(const std::filesystem::path& file,
                                                             const RecordingFacts& facts) {
    if (failNextKeep) {
        PlatformError error{*failNextKeep};
        failNextKeep.reset();
        return error;
    }
    std::error_code failure;
    // A failed folder creation is not reported by itself; the rename that follows fails and
    // reports instead.
    std::filesystem::create_directories(folder, failure);
    const auto destination = folder / file.filename();
    std::filesystem::rename(file, destination, failure);
    if (failure) return PlatformError{"The recording could not be kept: " + failure.message()};
    ++keeps;
    char stamp[40];
    // The counter fills the nine-digit fraction, e.g. the third keep ends in ".000000003Z", so
    // stamps sort in keep order.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:00:00.%09dZ", ++clock_);
    kept_.push_back({destination, stamp, facts});
    return kept_.back();
}

std::vector<KeptRecording> SimRecordingStore::list() {
    std::erase_if(kept_, [](const KeptRecording& r) { return !exists(r.fileURL); });
    return {kept_.rbegin(), kept_.rend()};
}

void SimRecordingStore::remove(const KeptRecording& recording) {
    ++removals;
    std::error_code ignored;
    std::filesystem::remove(recording.fileURL, ignored);
    std::erase(kept_, recording);
}

}  // namespace plim::sim
