#pragma once

#include <filesystem>

#include "platform/RecordingStore.hpp"

namespace plim::linux_desktop {

// Kept recordings in a private folder (0700, files 0600): each `plim-<UUID>.m4a` beside a
// `plim-<UUID>.json` with when it was kept, its length and the error. The folder and the
// files in it are reached without following symbolic links. A recording moves in by a
// rename, or by a copy made durable before the original is deleted when the temporary folder
// is on another file system.
class XdgRecordingStore final : public RecordingStore {
public:
    explicit XdgRecordingStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // $XDG_STATE_HOME/plim, else ~/.local/state/plim.
    static std::filesystem::path defaultPath();

    Result<KeptRecording, PlatformError> keep(const std::filesystem::path& file,
                                              const RecordingFacts& facts) override;
    std::vector<KeptRecording> list() override;
    void remove(const KeptRecording& recording) override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace plim::linux_desktop
