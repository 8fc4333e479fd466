#pragma once

// Reads of a Pasteboard for tests, which wait for the answers that the port gives later: each
// helper starts a read and turns the test's loop (`Settle`) until the answer is in.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "insertion/ClipboardSnapshot.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"

namespace plim::test {

// Turns the test's loop until `done` holds (or the test's own patience ends).
using Settle = std::function<void(const std::function<bool()>& done)>;
using ItemEntries = std::vector<std::pair<std::string, PasteboardData>>;

inline PasteboardItems listItems(Pasteboard& pasteboard, PasteboardBuffer buffer,
                                 const Settle& settle) {
    std::optional<PasteboardItems> listed;
    pasteboard.readItems(buffer, std::chrono::seconds(2),
                         [&listed](PasteboardItems items) { listed = std::move(items); });
    settle([&listed] { return listed.has_value(); });
    return listed ? std::move(*listed) : std::nullopt;
}

inline std::optional<PasteboardData> readData(const PasteboardItemReader& item,
                                              const std::string& type, const Settle& settle) {
    std::optional<std::optional<PasteboardData>> answer;
    item.readData(type, std::chrono::seconds(2),
                  [&answer](std::optional<PasteboardData> data) { answer = std::move(data); });
    settle([&answer] { return answer.has_value(); });
    return answer ? std::move(*answer) : std::nullopt;
}

// The first item's readable types with their data, in order; nothing when there is none.
inline std::optional<ItemEntries> readFirstItem(Pasteboard& pasteboard, PasteboardBuffer buffer,
                                                const Settle& settle) {
    const auto items = listItems(pasteboard, buffer, settle);
    if (!items || items->empty()) return std::nullopt;
    ItemEntries entries;
    for (const auto& type : items->front()->types()) {
        if (auto data = readData(*items->front(), type, settle)) entries.emplace_back(type, *data);
    }
    return entries;
}

inline ClipboardSnapshot takeSnapshot(MainLoop& loop, Pasteboard& pasteboard,
                                      PasteboardBuffer buffer, const Settle& settle) {
    std::optional<ClipboardSnapshot> taken;
    ClipboardSnapshot::take(loop, pasteboard, buffer, std::chrono::seconds(2),
                            [&taken](ClipboardSnapshot snapshot) { taken = std::move(snapshot); });
    settle([&taken] { return taken.has_value(); });
    return taken ? std::move(*taken) : ClipboardSnapshot{};
}

}  // namespace plim::test
