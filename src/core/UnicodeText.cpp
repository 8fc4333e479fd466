#include "core/UnicodeText.hpp"

#include <utf8proc.h>

#include <utility>

namespace plim {

namespace {

bool isWhitespaceOrNewline(utf8proc_int32_t c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            return false;
    }
}

// The code point starting at `text[at]` and its length in bytes; a byte that starts no valid
// sequence comes back as -1 of length one.
std::pair<utf8proc_int32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
    utf8proc_int32_t c = -1;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) return {-1, 1};
    return {c, static_cast<std::size_t>(length)};
}

}  // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decodeAt(text, begin);
        if (!isWhitespaceOrNewline(c)) break;
        begin += length;
    }
    // Walking forward from `begin` keeps multi-byte sequences whole; the end is the byte after
    // the last code point that is not white space.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto [c, length] = decodeAt(text, at);
        at += length;
        if (!isWhitespaceOrNewline(c)) end = at;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::size_t> graphemeCount(std::string_view text) {
    std::size_t count = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decodeAt(text, at);
        if (c < 0) return std::nullopt;
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) ++count;
        previous = c;
        at += length;
    }
    return count;
}

}  // namespace plim
