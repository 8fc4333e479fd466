#include "platform/linux/insertion/AtspiText.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace plim::linux_desktop {

namespace {

// How long a field may take to show inserted text: 50 × 20 ms (a browser under load).
constexpr int readBackAttempts = 50;
constexpr gulong readBackPauseUs = 20000;

// How a toolkit's bridge counts the length passed with inserted text, and the offsets of
// its text: the interface says characters, GTK takes bytes for the length, Qt counts UTF-16
// units for both.
struct TextUnits {
    gint insertLength = 0;
    gint offsetLength = 0;
};

TextUnits unitsFor(const std::string& toolkit, const std::string& text) {
    const gint characters = static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
    gint utf16 = 0;
    for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        utf16 += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    }
    std::string lower = toolkit;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "gtk") return {static_cast<gint>(text.size()), characters};
    if (lower == "qt") return {utf16, utf16};
    return {characters, characters};
}

// The toolkit's name is a property of the application's root object only.
std::string toolkitOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    GRef<AtspiAccessible> root(atspi_accessible_get_application(accessible, error.out()));
    if (!root) return {};
    OwnedText name(atspi_accessible_get_toolkit_name(root.get(), error.out()));
    return name ? std::string(name.get()) : std::string();
}

}  // namespace

std::optional<std::string> wholeText(AtspiText* text) {
    GErrorSlot error;
    const gint count = atspi_text_get_character_count(text, error.out());
    if (error) return std::nullopt;
    OwnedText content(atspi_text_get_text(text, 0, count, error.out()));
    if (error || !content) return std::nullopt;
    return std::string(content.get());
}

AccessibilityStatus replaceSelection(AtspiAccessible* accessible, const std::string& value) {
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) ||
        value.find('\0') != std::string::npos) {
        return AccessibilityStatus::failure;
    }
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!editable || !text) return AccessibilityStatus::attributeUnsupported;

    GErrorSlot error;
    gint position = -1;
    // The selection removed to make room: a replacement that then fails puts it back, so that
    // failing leaves the field as it was (and a paste that follows replaces the selection).
    struct Removed {
        std::string text;
        gint start = 0;
        gint end = 0;
    };
    std::optional<Removed> removed;
    const gint selections = atspi_text_get_n_selections(text.get(), error.out());
    if (error) return statusOf(error.get());
    if (selections > 0) {
        std::unique_ptr<AtspiRange, decltype(&g_free)> range(
            atspi_text_get_selection(text.get(), 0, error.out()), &g_free);
        if (error) return statusOf(error.get());
        if (range && range->start_offset != range->end_offset) {
            const gint start = std::min(range->start_offset, range->end_offset);
            const gint end = std::max(range->start_offset, range->end_offset);
            OwnedText selected(atspi_text_get_text(text.get(), start, end, error.out()));
            if (error) return statusOf(error.get());
            if (!selected) return AccessibilityStatus::failure;
            atspi_editable_text_delete_text(editable.get(), start, end, error.out());
            if (error) return statusOf(error.get());
            removed = Removed{selected.get(), start, end};
            position = start;
        }
    }
    if (position < 0) {
        position = atspi_text_get_caret_offset(text.get(), error.out());
        if (error) return statusOf(error.get());
        if (position < 0) position = 0;
    }
    if (value.empty()) return AccessibilityStatus::success;

    const std::string toolkit = toolkitOf(accessible);
    const auto putBack = [&](AccessibilityStatus status) {
        if (!removed) return status;
        GErrorSlot ignored;
        atspi_editable_text_insert_text(editable.get(), removed->start, removed->text.c_str(),
                                        unitsFor(toolkit, removed->text).insertLength,
                                        ignored.out());
        atspi_text_add_selection(text.get(), removed->start, removed->end, ignored.out());
        return status;
    };
    const auto before = wholeText(text.get());
    if (!before) return putBack(AccessibilityStatus::failure);
    const TextUnits units = unitsFor(toolkit, value);
    atspi_editable_text_insert_text(editable.get(), position, value.c_str(), units.insertLength,
                                    error.out());
    // The answer of the call is not trusted either way: some bridges report failure after
    // inserting. What counts is whether the field's text changed. A field that no longer
    // answers may hold the text already: nothing more is written into it, not even the
    // selection, and no paste may follow.
    // Browsers edit in another process than the one that answers here: the text they report
    // catches up a little later.
    auto after = wholeText(text.get());
    for (int i = 0; i < readBackAttempts && after && *after == *before; ++i) {
        g_usleep(readBackPauseUs);
        after = wholeText(text.get());
    }
    if (!after) return AccessibilityStatus::cannotComplete;
    if (*after == *before) {
        return putBack(error ? statusOf(error.get()) : AccessibilityStatus::failure);
    }
    atspi_text_set_caret_offset(text.get(), position + units.offsetLength, error.out());
    return AccessibilityStatus::success;
}

}  // namespace plim::linux_desktop
