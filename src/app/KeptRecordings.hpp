#pragma once

#include <cstddef>

#include "platform/RecordingStore.hpp"

namespace plim {

// How many failed recordings are kept; older ones are deleted when a new one comes in.
inline constexpr std::size_t keptRecordingLimit = 5;

// Added to the failure's text when the recording was kept.
inline constexpr const char* recordingKeptNote = " \u2014 recording kept";

// Deletes all but the newest `limit` recordings.
void keepOnlyNewest(RecordingStore& store, std::size_t limit);

}  // namespace plim
