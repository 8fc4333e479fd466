#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Pasteboard.hpp"
#include "platform/linux/common/DesktopSession.hpp"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace plim::linux_desktop {

class WaylandDisplay;

// The clipboard of a Wayland session through the compositor's clipboard-manager protocol
// (wlroots' data control: sway and the other wlroots compositors, KWin). A plain Wayland
// client may set the clipboard only while one of its windows has the keyboard focus, which a
// tray program never has; this protocol has no such condition. One item per clipboard, as on
// X11: several items written are merged into one. The change count counts every new
// selection the compositor announces, ours and other programs'; reads bring it up to date.
class WaylandPasteboard final : public Pasteboard {
public:
    explicit WaylandPasteboard(const DesktopSession& session);
    ~WaylandPasteboard() override;

    // Whether this session's compositor offers the protocol; without it nothing is written.
    bool available() const { return device_ != nullptr; }

    using Pasteboard::changeCount;
    using Pasteboard::clearContents;
    using Pasteboard::writeObjects;
    void clearContents(PasteboardBuffer buffer) override;
    void setString(const std::string& text) override;
    void setSelectionString(const std::string& text) override;
    std::int64_t changeCount(PasteboardBuffer buffer) override;
    void readItems(PasteboardBuffer buffer, std::chrono::milliseconds timeout,
                   std::function<void(PasteboardItems)> done) override;
    void writeObjects(PasteboardBuffer buffer, const std::vector<PasteboardItem>& items) override;

    // The state behind the protocol's callbacks.
    struct Offer;
    using Entries = std::vector<std::pair<std::string, PasteboardData>>;

private:
    zwlr_data_control_source_v1* makeSource(const Entries& entries);
    void offer(const Entries& entries);
    void offerSelection(const Entries& entries);
    void takeSelection(zwlr_data_control_offer_v1* offer);

    friend struct WaylandPasteboardEvents;
    std::unique_ptr<WaylandDisplay> display_;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    // Offers announced but not yet made the selection, with the types they listed so far.
    std::map<zwlr_data_control_offer_v1*, std::shared_ptr<Offer>> announced_;
    std::shared_ptr<Offer> current_;
    // What our own sources offer, until the compositor cancels them.
    std::map<zwlr_data_control_source_v1*, Entries> sources_;
    zwlr_data_control_source_v1* latestSource_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t selectionCount_ = 0;
};

}  // namespace plim::linux_desktop
