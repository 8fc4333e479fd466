#pragma once

#include <QMetaObject>
#include <memory>

#include "platform/Pasteboard.hpp"

namespace plim::linux_desktop {

class X11Display;

// The desktop clipboard through Qt (needs the QGuiApplication). X11 holds one item per
// clipboard: it is read as one item with every format the owner offers, and several items
// written are merged into one. The change count counts every change of the clipboard's
// owner, ours and other programs', as the X server reports them (XFixes); it is brought up
// to date on each read, so it does not wait for the event loop. Without X it counts Qt's own
// change notifications.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    void clearContents() override;
    void setString(const std::string& text) override;
    void setSelectionString(const std::string& text) override;
    std::int64_t changeCount() override;
    std::optional<std::vector<std::shared_ptr<const PasteboardItemReader>>> pasteboardItems()
        override;
    void writeObjects(const std::vector<PasteboardItem>& items) override;

private:
    std::unique_ptr<X11Display> display_;
    int xfixesEventBase_ = -1;
    std::int64_t count_ = 0;
    QMetaObject::Connection fallbackCounter_;
};

}  // namespace plim::linux_desktop
