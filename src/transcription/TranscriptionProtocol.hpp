#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// Where a recording is posted: the base URL's path plus "audio/transcriptions". The base URL
// never carries a query or fragment, so the path is its tail.
std::string transcriptionURL(std::string_view baseURL);

// The largest successful reply body that is read. A transcript of the longest recording is a
// few tens of kilobytes; anything far beyond that is not a transcript, and holding it would
// only cost memory.
inline constexpr std::size_t maximumReplySize = 4 * 1024 * 1024;

// The transcript from a 2xx reply body: a JSON object whose "text" is a string, trimmed of
// white space and line breaks and not empty. A body that is not such an object fails with a
// PlatformError naming why; an empty transcript with PlimError::emptyTranscript.
Result<std::string, Error> decodeTranscript(std::string_view body);

// The error of a successful reply whose body passed maximumReplySize.
Error oversizedReply();

}  // namespace plim
