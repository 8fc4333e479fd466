#include "insertion/ClipboardSnapshot.hpp"

namespace plim {

ClipboardSnapshot::ClipboardSnapshot(Pasteboard& pasteboard) {
    auto sources = pasteboard.pasteboardItems();
    if (!sources) return;
    items.reserve(sources->size());
    for (const auto& source : *sources) {
        PasteboardItem copy;
        for (const auto& type : source->types()) {
            if (auto data = source->dataForType(type)) copy.setData(std::move(*data), type);
        }
        items.push_back(std::move(copy));
    }
}

void ClipboardSnapshot::restore(Pasteboard& pasteboard) const {
    pasteboard.clearContents();
    pasteboard.writeObjects(items);
}

}  // namespace plim
