#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace plim {

// `text` without the white space and line breaks at either end: Unicode separators (general
// category Z) plus TAB, LF, VT, FF, CR and NEL. Bytes that are not valid UTF-8 count as text.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters) in UTF-8 `text`, or
// no value when `text` is not valid UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view text);

}  // namespace plim
