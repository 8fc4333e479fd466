#include "insertion/ClipboardSnapshot.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace plim {

namespace {

// One snapshot being taken: the items listed, the type being read, and the deadline that ends
// the whole read however the owner behaves.
struct SnapshotRead : std::enable_shared_from_this<SnapshotRead> {
    MainLoop& loop;
    Clock::time_point deadline;
    std::function<void(ClipboardSnapshot)> done;
    ClipboardSnapshot snapshot;
    std::vector<std::shared_ptr<const PasteboardItemReader>> sources;
    std::size_t item = 0;
    std::vector<std::string> types;
    std::size_t type = 0;
    std::shared_ptr<ScheduledCall> cutOff;

    SnapshotRead(MainLoop& l, Clock::time_point d, std::function<void(ClipboardSnapshot)> f)
        : loop(l), deadline(d), done(std::move(f)) {}

    // What the owner has left of the budget, as a timeout for its next answer.
    std::chrono::milliseconds left() const {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - loop.now());
        return std::max(rest, std::chrono::milliseconds(1));
    }

    void finish() {
        if (!done) return;
        if (cutOff) cutOff->cancel();
        cutOff.reset();
        auto report = std::move(done);
        done = nullptr;
        report(std::move(snapshot));
    }

    void listed(PasteboardItems listed) {
        if (!done) return;
        if (listed) sources = std::move(*listed);
        startItem();
    }

    void startItem() {
        if (item >= sources.size()) {
            finish();
            return;
        }
        snapshot.items.emplace_back();
        types = sources[item]->types();
        type = 0;
        readNext();
    }

    void readNext() {
        if (!done) return;
        if (type >= types.size()) {
            ++item;
            startItem();
            return;
        }
        std::weak_ptr<SnapshotRead> weak = shared_from_this();
        sources[item]->readData(types[type], left(), [weak](std::optional<PasteboardData> data) {
            auto self = weak.lock();
            if (!self || !self->done) return;  // the budget ran out first
            if (data)
                self->snapshot.items.back().setData(std::move(*data), self->types[self->type]);
            ++self->type;
            self->readNext();
        });
    }
};

}  // namespace

void ClipboardSnapshot::take(MainLoop& loop, Pasteboard& pasteboard, PasteboardBuffer buffer,
                             Clock::duration budget, std::function<void(ClipboardSnapshot)> done) {
    auto read = std::make_shared<SnapshotRead>(loop, loop.now() + budget, std::move(done));
    read->snapshot.buffer = buffer;
    // The cut-off holds the read alive; an answer that comes after it finds nothing to add to.
    read->cutOff = loop.schedule(budget, [read] { read->finish(); });
    std::weak_ptr<SnapshotRead> weak = read;
    pasteboard.readItems(buffer, read->left(), [weak](PasteboardItems items) {
        if (auto self = weak.lock()) self->listed(std::move(items));
    });
}

void ClipboardSnapshot::restore(Pasteboard& pasteboard) const {
    pasteboard.clearContents(buffer);
    pasteboard.writeObjects(buffer, items);
}

}  // namespace plim
