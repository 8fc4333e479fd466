#include "platform/linux/insertion/WaylandPasteboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <functional>
#include <system_error>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/linux/common/WaylandDisplay.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace plim::linux_desktop {

// An offer of the compositor: another program's clipboard, or our own as the compositor
// announced it back. Readers keep it; it stops answering once the clipboard has moved on.
struct WaylandPasteboard::Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    WaylandDisplay* display = nullptr;
    std::vector<std::string> types;
    // Our own data: read directly, since asking the compositor would have us wait for
    // ourselves.
    std::optional<Entries> own;
    bool current = true;

    ~Offer() {
        if (proxy) zwlr_data_control_offer_v1_destroy(proxy);
    }
};

namespace {

using Clock = std::chrono::steady_clock;
// A reader of ours that does not take our data within this long is given up.
constexpr auto writeTimeout = std::chrono::seconds(2);

// Hands `work` to the main thread, from any thread, never running it inside the call.
void toMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Reads everything from `fd` until the writer closes it; nothing on timeout or error.
std::optional<PasteboardData> readAll(int fd, std::chrono::milliseconds timeout) {
    PasteboardData data;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char chunk[16384];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        data.append(chunk, static_cast<std::size_t>(n));
    }
}

// Writes all of `data` to a reader that may be slow or may go away: a reader that closed its
// end must not end this process with SIGPIPE.
void writeAll(int fd, const PasteboardData& data) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    std::size_t written = 0;
    const auto deadline = Clock::now() + writeTimeout;
    while (written < data.size() && Clock::now() < deadline) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

class OfferReader final : public PasteboardItemReader {
public:
    explicit OfferReader(std::shared_ptr<WaylandPasteboard::Offer> offer)
        : offer_(std::move(offer)) {}

    std::vector<std::string> types() const override { return offer_->types; }

    // Empty data reads as none, as on X11, where an owner's empty answer cannot be told from
    // a failed one: an item that pastes nothing is not worth keeping or restoring. Another
    // program's data comes through a pipe, read on a thread of its own: the owner may be slow
    // or never write.
    void readData(const std::string& type, std::chrono::milliseconds timeout,
                  PasteboardDataRead done) const override {
        auto answer = [done = std::move(done)](std::optional<PasteboardData> data) mutable {
            if (data && data->empty()) data.reset();
            toMainThread([done = std::move(done), data = std::move(data)] { done(data); });
        };
        if (offer_->own) {
            std::optional<PasteboardData> found;
            for (const auto& [ownType, data] : *offer_->own) {
                if (ownType == type) found = data;
            }
            answer(std::move(found));
            return;
        }
        int ends[2];
        if (!offer_->current || !offer_->proxy || ::pipe2(ends, O_CLOEXEC) != 0) {
            answer(std::nullopt);
            return;
        }
        zwlr_data_control_offer_v1_receive(offer_->proxy, type.c_str(), ends[1]);
        offer_->display->flush();
        ::close(ends[1]);
        try {
            std::thread([fd = ends[0], timeout, answer]() mutable {
                auto data = readAll(fd, timeout);
                ::close(fd);
                answer(std::move(data));
            }).detach();
        } catch (const std::system_error&) {
            ::close(ends[0]);
            answer(std::nullopt);
        }
    }

private:
    std::shared_ptr<WaylandPasteboard::Offer> offer_;
};

}  // namespace

// The protocol's callbacks, with access to the pasteboard's state.
struct WaylandPasteboardEvents {
    static void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
        static_cast<WaylandPasteboard::Offer*>(data)->types.emplace_back(type);
    }

    static void dataOffer(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* proxy) {
        auto& pasteboard = *static_cast<WaylandPasteboard*>(data);
        auto offer = std::make_shared<WaylandPasteboard::Offer>();
        offer->proxy = proxy;
        offer->display = pasteboard.display_.get();
        static const zwlr_data_control_offer_v1_listener listener = {&offerType};
        zwlr_data_control_offer_v1_add_listener(proxy, &listener, offer.get());
        pasteboard.announced_[proxy] = std::move(offer);
    }

    static void selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* proxy) {
        static_cast<WaylandPasteboard*>(data)->takeSelection(proxy);
    }

    static void primarySelection(void* data, zwlr_data_control_device_v1*,
                                 zwlr_data_control_offer_v1* proxy) {
        // Only the clipboard's offers are kept; the primary selection's is counted and dropped.
        auto* board = static_cast<WaylandPasteboard*>(data);
        ++board->selectionCount_;
        if (proxy) board->announced_.erase(proxy);
    }

    static void finished(void* data, zwlr_data_control_device_v1* device) {
        auto& pasteboard = *static_cast<WaylandPasteboard*>(data);
        zwlr_data_control_device_v1_destroy(device);
        pasteboard.device_ = nullptr;
    }

    static void send(void* data, zwlr_data_control_source_v1* source, const char* type,
                     std::int32_t fd) {
        auto& pasteboard = *static_cast<WaylandPasteboard*>(data);
        const auto found = pasteboard.sources_.find(source);
        if (found != pasteboard.sources_.end()) {
            for (const auto& [ownType, bytes] : found->second) {
                if (ownType == type) {
                    writeAll(fd, bytes);
                    break;
                }
            }
        }
        ::close(fd);
    }

    static void cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto& pasteboard = *static_cast<WaylandPasteboard*>(data);
        pasteboard.sources_.erase(source);
        if (pasteboard.latestSource_ == source) pasteboard.latestSource_ = nullptr;
        zwlr_data_control_source_v1_destroy(source);
    }
};

WaylandPasteboard::WaylandPasteboard(const DesktopSession& session)
    : display_(std::make_unique<WaylandDisplay>(session)) {
    if (!*display_ || !display_->seat()) return;
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        display_->bind(&zwlr_data_control_manager_v1_interface, 2));
    if (!manager_) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, display_->seat());
    static const zwlr_data_control_device_v1_listener listener = {
        &WaylandPasteboardEvents::dataOffer, &WaylandPasteboardEvents::selection,
        &WaylandPasteboardEvents::finished, &WaylandPasteboardEvents::primarySelection};
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    // The current selection arrives at once: it is where counting starts.
    display_->roundtrip();
    count_ = 0;
}

WaylandPasteboard::~WaylandPasteboard() {
    // Our clipboard contents go with the program, as on X11.
    for (const auto& [source, entries] : sources_) zwlr_data_control_source_v1_destroy(source);
    sources_.clear();
    announced_.clear();
    current_.reset();
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (display_) display_->flush();
}

void WaylandPasteboard::takeSelection(zwlr_data_control_offer_v1* proxy) {
    ++count_;
    if (current_) current_->current = false;
    current_.reset();
    if (!proxy) return;
    const auto found = announced_.find(proxy);
    if (found == announced_.end()) return;
    current_ = found->second;
    announced_.erase(found);
    // Our own source is still alive only while nobody has replaced it: then the offer is ours.
    const auto own = sources_.find(latestSource_);
    if (own != sources_.end()) current_->own = own->second;
}

zwlr_data_control_source_v1* WaylandPasteboard::makeSource(const Entries& entries) {
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    static const zwlr_data_control_source_v1_listener listener = {
        &WaylandPasteboardEvents::send, &WaylandPasteboardEvents::cancelled};
    zwlr_data_control_source_v1_add_listener(source, &listener, this);
    for (const auto& [type, bytes] : entries) {
        zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    sources_[source] = entries;
    return source;
}

void WaylandPasteboard::offer(const Entries& entries) {
    if (!device_) return;
    latestSource_ = makeSource(entries);
    zwlr_data_control_device_v1_set_selection(device_, latestSource_);
    display_->roundtrip();
}

namespace {

// The names toolkits ask for plain text under, on Wayland and from XWayland programs; our own
// name for it first, as every clipboard of ours offers it.
WaylandPasteboard::Entries plainText(const std::string& text) {
    WaylandPasteboard::Entries entries;
    for (const char* type :
         {pasteboardTypeString, "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT"}) {
        entries.emplace_back(type, text);
    }
    return entries;
}

}  // namespace

void WaylandPasteboard::setString(const std::string& text) {
    offer(plainText(text));
}

void WaylandPasteboard::setSelectionString(const std::string& text) {
    offerSelection(plainText(text));
}

void WaylandPasteboard::offerSelection(const Entries& entries) {
    // The primary selection came with the protocol's second version; the clipboard's change
    // count does not follow it, so this source never becomes the latest one.
    if (!device_ || zwlr_data_control_device_v1_get_version(device_) <
                        ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION) {
        return;
    }
    zwlr_data_control_device_v1_set_primary_selection(device_, makeSource(entries));
    display_->roundtrip();
}

std::int64_t WaylandPasteboard::changeCount(PasteboardBuffer buffer) {
    if (device_) display_->roundtrip();
    return buffer == PasteboardBuffer::clipboard ? count_ : selectionCount_;
}

void WaylandPasteboard::readItems(PasteboardBuffer buffer, std::chrono::milliseconds,
                                  std::function<void(PasteboardItems)> done) {
    if (device_) display_->roundtrip();
    PasteboardItems items;
    // The primary selection's offers are not kept: only what Plim wrote there is known.
    if (buffer == PasteboardBuffer::clipboard && current_ && !current_->types.empty()) {
        items = std::vector<std::shared_ptr<const PasteboardItemReader>>{
            std::make_shared<OfferReader>(current_)};
    }
    toMainThread([done = std::move(done), items = std::move(items)] { done(items); });
}

void WaylandPasteboard::clearContents(PasteboardBuffer buffer) {
    if (!device_) return;
    if (buffer == PasteboardBuffer::clipboard) {
        zwlr_data_control_device_v1_set_selection(device_, nullptr);
    } else if (zwlr_data_control_device_v1_get_version(device_) >=
               ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION) {
        zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
    }
    display_->roundtrip();
}

void WaylandPasteboard::writeObjects(PasteboardBuffer buffer,
                                     const std::vector<PasteboardItem>& items) {
    Entries entries;
    for (const auto& item : items) {
        for (const auto& entry : item.entries) {
            const bool seen = std::any_of(entries.begin(), entries.end(), [&](const auto& kept) {
                return kept.first == entry.first;
            });
            if (!seen) entries.push_back(entry);  // an earlier item's data wins
        }
    }
    if (entries.empty()) return;
    if (buffer == PasteboardBuffer::clipboard) {
        offer(entries);
    } else {
        offerSelection(entries);
    }
}

}  // namespace plim::linux_desktop
