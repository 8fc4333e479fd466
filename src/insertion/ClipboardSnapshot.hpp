#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"

namespace plim {

// A buffer's items as they were at one moment, copied out so that nothing depends on the owner
// staying alive. A type whose data cannot be read is left out.
struct ClipboardSnapshot {
    // Copies the buffer's items and hands the snapshot to `done` on the main thread, never
    // inside the call. The owner is another program that may be slow or frozen: whatever it has
    // not handed over within `budget`, counted for the whole snapshot, is left out.
    static void take(MainLoop& loop, Pasteboard& pasteboard, PasteboardBuffer buffer,
                     Clock::duration budget, std::function<void(ClipboardSnapshot)> done);

    // Makes the snapshot its buffer's contents again (an empty one leaves it empty).
    void restore(Pasteboard& pasteboard) const;

    PasteboardBuffer buffer = PasteboardBuffer::clipboard;
    std::vector<PasteboardItem> items;
};

}  // namespace plim
