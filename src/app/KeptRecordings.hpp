#pragma once

#include <cstddef>

#include "core/Error.hpp"
#include "platform/RecordingStore.hpp"

namespace plim {

// How many failed recordings are kept; older ones are deleted when a new one comes in.
inline constexpr std::size_t keptRecordingLimit = 5;

// Added to the failure's text when the recording was kept.
inline constexpr const char* recordingKeptNote = " \u2014 recording kept";

// Whether the same recording, sent again later, may well succeed: the network, a time-out,
// a busy or failing server, a reply that could not be read. A refusal of the request itself
// (a 4xx other than 408 and 429, a file over the limit, the settings) will not change.
bool retryMayFix(const Error& error);

// Deletes all but the newest `limit` recordings.
void keepOnlyNewest(RecordingStore& store, std::size_t limit);

}  // namespace plim
