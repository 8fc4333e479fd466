#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// The desktop's two clipboards: the one the paste shortcut reads, and the selection that a
// middle click pastes (X11's primary selection), where there is one.
enum class PasteboardBuffer { clipboard, selection };

// The data of one type, or nothing when it cannot be read.
using PasteboardDataRead = std::function<void(std::optional<PasteboardData>)>;

// One item as it stands on the pasteboard; reading its data may ask another application, which
// may be slow or never answer, so the answer comes later, on the main thread, never inside the
// call. An answer that does not come within `timeout` is nothing.
class PasteboardItemReader {
public:
    virtual ~PasteboardItemReader() = default;
    // The item's types, in the owner's order.
    virtual std::vector<std::string> types() const = 0;
    virtual void readData(const std::string& type, std::chrono::milliseconds timeout,
                          PasteboardDataRead done) const = 0;
};

// The current items in order; nothing when there are none or they could not be listed.
using PasteboardItems = std::optional<std::vector<std::shared_ptr<const PasteboardItemReader>>>;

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

// The desktop's general clipboard, and its selection where it has one. Each buffer has its own
// change count.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Empties the buffer; advances its change count.
    virtual void clearContents(PasteboardBuffer buffer) = 0;
    void clearContents() { clearContents(PasteboardBuffer::clipboard); }
    // Offers `text` as plain text.
    virtual void setString(const std::string& text) = 0;
    // Offers `text` on the desktop's second clipboard, the selection that a middle click pastes,
    // where there is one (X11's primary selection); does nothing elsewhere.
    virtual void setSelectionString(const std::string& text) = 0;
    // A number that changes whenever any process changes the buffer's contents.
    virtual std::int64_t changeCount(PasteboardBuffer buffer) = 0;
    std::int64_t changeCount() { return changeCount(PasteboardBuffer::clipboard); }
    // Lists the buffer's items: the owner may be another program, so the answer comes later,
    // on the main thread, never inside the call; one not given within `timeout` is nothing.
    virtual void readItems(PasteboardBuffer buffer, std::chrono::milliseconds timeout,
                           std::function<void(PasteboardItems)> done) = 0;
    // Makes `items` the buffer's contents (after clearContents).
    virtual void writeObjects(PasteboardBuffer buffer,
                              const std::vector<PasteboardItem>& items) = 0;
    void writeObjects(const std::vector<PasteboardItem>& items) {
        writeObjects(PasteboardBuffer::clipboard, items);
    }
};

}  // namespace plim
