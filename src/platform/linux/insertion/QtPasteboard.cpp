#include "platform/linux/insertion/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>

#include "platform/linux/common/X11Display.hpp"

// After X11Display.hpp: needs Xlib's types.
#include <X11/extensions/Xfixes.h>

namespace plim::linux_desktop {

namespace {

// Targets of the X11 selection protocol itself, which Qt lists among the formats of another
// program's clipboard; they carry no content.
bool isProtocolTarget(const QString& format) {
    static const QSet<QString> targets{"TARGETS",        "MULTIPLE", "TIMESTAMP",
                                       "SAVE_TARGETS",   "DELETE",   "INSERT_SELECTION",
                                       "INSERT_PROPERTY"};
    return targets.contains(format);
}

class QtItemReader final : public PasteboardItemReader {
public:
    explicit QtItemReader(const QMimeData* data) : data_(data) {}

    std::vector<std::string> types() const override {
        std::vector<std::string> names;
        if (!data_) return names;
        for (const QString& format : data_->formats()) {
            if (!isProtocolTarget(format)) names.push_back(format.toStdString());
        }
        return names;
    }

    std::optional<PasteboardData> dataForType(const std::string& type) const override {
        // The data may belong to another program; Qt fetches it now, with its own timeout.
        // Qt cannot tell a failed fetch from empty data, so empty counts as unreadable.
        if (!data_) return std::nullopt;
        const QByteArray bytes = data_->data(QString::fromStdString(type));
        if (bytes.isEmpty()) return std::nullopt;
        return PasteboardData(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }

private:
    // The clipboard's data object is replaced when the owner changes.
    QPointer<const QMimeData> data_;
};

}  // namespace

QtPasteboard::QtPasteboard() : display_(std::make_unique<X11Display>()) {
    int errorBase = 0;
    if (*display_ && XFixesQueryExtension(display_->get(), &xfixesEventBase_, &errorBase)) {
        XFixesSelectSelectionInput(display_->get(), display_->root(), display_->atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XSync(display_->get(), False);
        return;
    }
    xfixesEventBase_ = -1;
    fallbackCounter_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                                        [this] { ++count_; });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(fallbackCounter_);
}

void QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void QtPasteboard::setString(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtPasteboard::setSelectionString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                       QClipboard::Selection);
}

std::int64_t QtPasteboard::changeCount() {
    if (xfixesEventBase_ < 0) return count_;
    Display* display = display_->get();
    // The round trip makes the server send every notification of changes made before it.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == xfixesEventBase_ + XFixesSelectionNotify) ++count_;
    }
    return count_;
}

std::optional<std::vector<std::shared_ptr<const PasteboardItemReader>>>
QtPasteboard::pasteboardItems() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return std::nullopt;
    auto item = std::make_shared<QtItemReader>(data);
    if (item->types().empty()) return std::nullopt;
    return std::vector<std::shared_ptr<const PasteboardItemReader>>{std::move(item)};
}

void QtPasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    if (items.empty()) return;
    auto* data = new QMimeData;
    QSet<QString> written;
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item.entries) {
            const QString format = QString::fromStdString(type);
            if (written.contains(format)) continue;  // an earlier item's data wins
            written.insert(format);
            data->setData(format, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
    }
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace plim::linux_desktop
