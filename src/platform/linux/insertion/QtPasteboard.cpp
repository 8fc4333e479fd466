#include "platform/linux/insertion/QtPasteboard.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QTimer>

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

QClipboard::Mode modeOf(PasteboardBuffer buffer) {
    return buffer == PasteboardBuffer::clipboard ? QClipboard::Clipboard : QClipboard::Selection;
}

// Hands `work` to the main thread, from any thread, never running it inside the call.
void toMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Our own data, held by Qt in this process.
class OwnItemReader final : public PasteboardItemReader {
public:
    explicit OwnItemReader(const QMimeData* data) {
        for (const QString& format : data->formats()) {
            if (isProtocolTarget(format)) continue;
            const QByteArray bytes = data->data(format);
            entries_.emplace_back(format.toStdString(),
                                  PasteboardData(bytes.constData(), std::size_t(bytes.size())));
        }
    }
    std::vector<std::string> types() const override {
        std::vector<std::string> names;
        for (const auto& entry : entries_) names.push_back(entry.first);
        return names;
    }
    // Empty data reads as none, as it must for another program's (below).
    void readData(const std::string& type, std::chrono::milliseconds,
                  PasteboardDataRead done) const override {
        std::optional<PasteboardData> found;
        for (const auto& [name, bytes] : entries_) {
            if (name == type && !bytes.empty()) found = bytes;
        }
        toMainThread([done = std::move(done), found = std::move(found)] { done(found); });
    }

private:
    std::vector<std::pair<std::string, PasteboardData>> entries_;
};

// X11's names for plain text, in the order they are asked for: Qt offers and takes all of them
// as "text/plain", which is how a snapshot must name the text for Qt to offer it back.
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain", "STRING", "TEXT"};

std::ptrdiff_t textRank(const std::string& target) {
    return std::find(std::begin(textTargets), std::end(textTargets), target) -
           std::begin(textTargets);
}

// Another program's data, asked of it by the reader's thread, under the names Qt gives it.
class ForeignItemReader final : public PasteboardItemReader {
public:
    ForeignItemReader(std::shared_ptr<X11SelectionReader> reader, std::string selection,
                      const std::vector<std::string>& targets)
        : reader_(std::move(reader)), selection_(std::move(selection)) {
        const auto notText = std::ssize(textTargets);
        for (const auto& target : targets) {
            // Pictures offered as server-side pixmaps are no data of their own.
            if (target == "PIXMAP" || target == "BITMAP") continue;
            const auto rank = textRank(target);
            if (rank == notText) {
                types_.push_back(target);
                continue;
            }
            if (textTarget_.empty()) types_.push_back(pasteboardTypeString);
            // The best-described text the owner offers.
            if (textTarget_.empty() || rank < textRank(textTarget_)) textTarget_ = target;
        }
    }
    std::vector<std::string> types() const override { return types_; }
    // The owner's empty answer cannot be told from a failed one: empty counts as unreadable.
    void readData(const std::string& type, std::chrono::milliseconds timeout,
                  PasteboardDataRead done) const override {
        const std::string target = type == pasteboardTypeString ? textTarget_ : type;
        reader_->read(
            selection_, target, timeout,
            [done = std::move(done)](std::optional<std::string> data) mutable {
                if (data && data->empty()) data.reset();
                toMainThread([done = std::move(done), data = std::move(data)] { done(data); });
            });
    }

private:
    std::shared_ptr<X11SelectionReader> reader_;
    std::string selection_;
    std::vector<std::string> types_;
    std::string textTarget_;
};

// X11's SelectionRequest event as it comes off the wire.
struct SelectionRequestWire {
    std::uint8_t responseType;
    std::uint8_t pad;
    std::uint16_t sequence;
    std::uint32_t time;
    std::uint32_t owner;
    std::uint32_t requestor;
    std::uint32_t selection;
    std::uint32_t target;
    std::uint32_t property;
};
constexpr std::uint8_t selectionRequestType = 30;

}  // namespace

// Hears, on Qt's own X connection (the one that owns what we write), the first request for the
// clipboard after each write of ours.
class QtPasteboard::TakeoverWatch final : public QAbstractNativeEventFilter {
public:
    explicit TakeoverWatch(unsigned long clipboardAtom) : clipboardAtom_(clipboardAtom) {
        if (clipboardAtom_ != 0) qApp->installNativeEventFilter(this);
    }
    ~TakeoverWatch() override {
        if (clipboardAtom_ != 0 && qApp) qApp->removeNativeEventFilter(this);
    }

    void written() { waiting_ = clipboardAtom_ != 0; }

    void then(std::chrono::milliseconds limit, std::function<void()> work) {
        const std::uint64_t id = ++lastId_;
        waiters_.emplace_back(id, std::move(work));
        QTimer::singleShot(waiting_ ? limit : std::chrono::milliseconds(0), &context_,
                           [this, id] { release(id); });
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (!waiting_ || eventType != "xcb_generic_event_t") return false;
        SelectionRequestWire event{};
        std::memcpy(&event, message, sizeof event);
        if ((event.responseType & 0x7f) != selectionRequestType ||
            event.selection != clipboardAtom_) {
            return false;
        }
        waiting_ = false;
        // Qt answers the request once this filter returns: the waiters run after that.
        QTimer::singleShot(0, &context_, [this] { release(0); });
        return false;
    }

private:
    // Runs waiter `id`, or every waiter for 0.
    void release(std::uint64_t id) {
        std::vector<std::function<void()>> due;
        std::erase_if(waiters_, [&](auto& waiter) {
            if (id != 0 && waiter.first != id) return false;
            due.push_back(std::move(waiter.second));
            return true;
        });
        for (auto& work : due) work();
    }

    const unsigned long clipboardAtom_;
    bool waiting_ = false;
    std::uint64_t lastId_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiters_;
    QObject context_;
};

QtPasteboard::QtPasteboard()
    : display_(std::make_unique<X11Display>()), reader_(std::make_shared<X11SelectionReader>()) {
    int errorBase = 0;
    if (*display_ && XFixesQueryExtension(display_->get(), &xfixesEventBase_, &errorBase)) {
        clipboardAtom_ = display_->atom("CLIPBOARD");
        for (Atom selection : {display_->atom("CLIPBOARD"), Atom(XA_PRIMARY)}) {
            XFixesSelectSelectionInput(display_->get(), display_->root(), selection,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        }
        XSync(display_->get(), False);
        takeover_ = std::make_unique<TakeoverWatch>(clipboardAtom_);
        return;
    }
    xfixesEventBase_ = -1;
    takeover_ = std::make_unique<TakeoverWatch>(0);
    QClipboard* clipboard = QGuiApplication::clipboard();
    fallbackCounter_ =
        QObject::connect(clipboard, &QClipboard::changed, [this](QClipboard::Mode mode) {
            ++(mode == QClipboard::Selection ? selectionCount_ : count_);
        });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(fallbackCounter_);
}

void QtPasteboard::clearContents(PasteboardBuffer buffer) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (buffer == PasteboardBuffer::selection && !clipboard->supportsSelection()) return;
    clipboard->clear(modeOf(buffer));
}

void QtPasteboard::setString(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    takeover_->written();
}

void QtPasteboard::setSelectionString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                       QClipboard::Selection);
}

std::int64_t QtPasteboard::changeCount(PasteboardBuffer buffer) {
    if (xfixesEventBase_ >= 0) {
        Display* display = display_->get();
        // The round trip makes the server send every notification of changes made before it.
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != xfixesEventBase_ + XFixesSelectionNotify) continue;
            const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
            ++(notify->selection == clipboardAtom_ ? count_ : selectionCount_);
        }
    }
    return buffer == PasteboardBuffer::clipboard ? count_ : selectionCount_;
}

void QtPasteboard::readItems(PasteboardBuffer buffer, std::chrono::milliseconds timeout,
                             std::function<void(PasteboardItems)> done) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QClipboard::Mode mode = modeOf(buffer);
    const bool ours =
        mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    if (ours || xfixesEventBase_ < 0 ||
        (mode == QClipboard::Selection && !clipboard->supportsSelection())) {
        // Asking Qt for another program's data without X would wait for it here.
        PasteboardItems items;
        const QMimeData* data = ours ? clipboard->mimeData(mode) : nullptr;
        if (data) {
            auto item = std::make_shared<OwnItemReader>(data);
            if (!item->types().empty()) {
                items = std::vector<std::shared_ptr<const PasteboardItemReader>>{std::move(item)};
            }
        }
        toMainThread([done = std::move(done), items = std::move(items)] { done(items); });
        return;
    }
    const std::string selection = mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY";
    reader_->read(
        selection, "TARGETS", timeout,
        // The reader is not held here: this runs on the reader's own thread, which must not be
        // the one to let it go.
        [weak = std::weak_ptr(reader_), selection,
         done = std::move(done)](std::optional<std::string> names) mutable {
            toMainThread([weak, selection, names = std::move(names), done = std::move(done)] {
                std::vector<std::string> types;
                if (names) {
                    for (std::size_t at = 0; at < names->size();) {
                        const std::size_t end = names->find('\0', at);
                        const QString name = QString::fromStdString(names->substr(at, end - at));
                        if (!isProtocolTarget(name)) types.push_back(name.toStdString());
                        at = end == std::string::npos ? names->size() : end + 1;
                    }
                }
                PasteboardItems items;
                auto reader = weak.lock();
                if (reader && !types.empty()) {
                    items = std::vector<std::shared_ptr<const PasteboardItemReader>>{
                        std::make_shared<ForeignItemReader>(std::move(reader), selection, types)};
                }
                done(items);
            });
        });
}

void QtPasteboard::writeObjects(PasteboardBuffer buffer, const std::vector<PasteboardItem>& items) {
    if (items.empty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (buffer == PasteboardBuffer::selection && !clipboard->supportsSelection()) return;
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
    clipboard->setMimeData(data, modeOf(buffer));
    if (buffer == PasteboardBuffer::clipboard) takeover_->written();
}

void QtPasteboard::afterClipboardTaken(std::chrono::milliseconds limit,
                                       std::function<void()> then) {
    takeover_->then(limit, std::move(then));
}

}  // namespace plim::linux_desktop
