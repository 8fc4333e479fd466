#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plim {

// Data is a string of bytes, not text: a type's data is kept exactly as the owner gave it.
using PasteboardData = std::string;

// The type under which plain UTF-8 text is offered.
inline constexpr const char* pasteboardTypeString = "text/plain";

// One item as it stands on the pasteboard; reading its data may ask another application.
class PasteboardItemReader {
public:
    virtual ~PasteboardItemReader() = default;
    // The item's types, in the owner's order.
    virtual std::vector<std::string> types() const = 0;
    // The data of one type, or nothing when it cannot be read.
    virtual std::optional<PasteboardData> dataForType(const std::string& type) const = 0;
};

// An item owned by this program: types with their data, in order.
struct PasteboardItem {
    std::vector<std::pair<std::string, PasteboardData>> entries;

    void setData(PasteboardData data, const std::string& type) {
        for (auto& entry : entries) {
            if (entry.first == type) {
                entry.second = std::move(data);
                return;
            }
        }
        entries.emplace_back(type, std::move(data));
    }
    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

// The desktop's general clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Empties the clipboard; advances the change count.
    virtual void clearContents() = 0;
    // Offers `text` as plain text.
    virtual void setString(const std::string& text) = 0;
    // Offers `text` on the desktop's second clipboard, the selection that a middle click pastes,
    // where there is one (X11's primary selection); does nothing elsewhere.
    virtual void setSelectionString(const std::string& text) = 0;
    // A number that changes whenever any process changes the clipboard's contents.
    virtual std::int64_t changeCount() = 0;
    // The current items in order; nothing when there are none.
    virtual std::optional<std::vector<std::shared_ptr<const PasteboardItemReader>>>
    pasteboardItems() = 0;
    // Makes `items` the clipboard's contents (after clearContents).
    virtual void writeObjects(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace plim
