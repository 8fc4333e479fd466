#pragma once

#include <vector>

#include "platform/Pasteboard.hpp"

namespace plim {

// The clipboard's items as they were at one moment, copied out so that nothing depends on the
// owner staying alive. A type whose data cannot be read is left out.
struct ClipboardSnapshot {
    explicit ClipboardSnapshot(Pasteboard& pasteboard);

    // Makes the snapshot the clipboard's contents again (an empty one leaves it empty).
    void restore(Pasteboard& pasteboard) const;

    std::vector<PasteboardItem> items;
};

}  // namespace plim
