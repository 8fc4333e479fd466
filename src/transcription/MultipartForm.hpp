#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// The multipart/form-data body of a transcription request: the model, the language and the
// prompt when they are set, then the recording.
namespace MultipartForm {

// The largest recording that is uploaded, in bytes of the file alone.
inline constexpr std::uint64_t maximumFileSize = 25'000'000;

// The complete body in one buffer. Fails with PlimError::fileTooLarge, or with a
// PlatformError naming why the file could not be read; nothing is built then.
Result<std::string, Error> makeBody(const std::filesystem::path& fileURL, std::string_view model,
                                    std::string_view boundary, std::string_view language = {},
                                    std::string_view prompt = {});

}  // namespace MultipartForm

}  // namespace plim
