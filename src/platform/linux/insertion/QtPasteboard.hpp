#pragma once

#include <QMetaObject>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/linux/insertion/X11SelectionReader.hpp"

#include "platform/Pasteboard.hpp"

namespace plim::linux_desktop {

class X11Display;

// The desktop clipboard and primary selection through Qt (needs the QGuiApplication). X11 holds
// one item per buffer: it is read as one item with every format the owner offers, and several
// items written are merged into one. Another program's data is read by an X11SelectionReader,
// off the main thread; our own is read from Qt. Each buffer's change count counts every change
// of its owner, ours and other programs', as the X server reports them (XFixes); it is brought
// up to date on each read, so it does not wait for the event loop. Without X it counts Qt's own
// change notifications.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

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

    // Runs `then` on the main thread, never inside the call, once another program has asked
    // for the clipboard written here last, or after `limit`; soon when no write waits for that.
    // On a Wayland desktop our clipboard (XWayland's) reaches native windows only once the
    // compositor has asked for its formats, which it does right after each change; a paste
    // keystroke that arrives before gets what the compositor held until then (nothing, after
    // a clear).
    void afterClipboardTaken(std::chrono::milliseconds limit, std::function<void()> then);

private:
    class TakeoverWatch;

    std::unique_ptr<X11Display> display_;
    int xfixesEventBase_ = -1;
    unsigned long clipboardAtom_ = 0;
    std::int64_t count_ = 0;
    std::int64_t selectionCount_ = 0;
    std::shared_ptr<X11SelectionReader> reader_;
    QMetaObject::Connection fallbackCounter_;
    std::unique_ptr<TakeoverWatch> takeover_;
};

}  // namespace plim::linux_desktop
