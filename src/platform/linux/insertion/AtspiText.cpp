#include "platform/linux/insertion/AtspiText.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/linux/insertion/AtspiBus.hpp"

namespace plim::linux_desktop {

namespace {

// How long a field may take to show written text, read every 20 ms (a browser under load).
// Gecko takes no written text at all: its fields show nothing until the paste that follows,
// which is watched for longer.
constexpr std::chrono::milliseconds readBackLimit{1000};
constexpr int readBackPauseMs = 20;

// Runs `work` on the main loop, never inside the call.
void later(int delayMs, std::function<void()> work) {
    QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(work));
}

// How a toolkit's bridge counts the length passed with inserted text, and the offsets of
// its text: the interface says characters, GTK takes bytes for the length, Qt counts UTF-16
// units for both.
struct TextUnits {
    gint insertLength = 0;
    gint offsetLength = 0;
};

TextUnits unitsFor(const std::string& toolkit, const std::string& text) {
    const gint characters = static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
    gint utf16 = 0;
    for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        utf16 += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    }
    std::string lower = toolkit;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "gtk") return {static_cast<gint>(text.size()), characters};
    if (lower == "qt") return {utf16, utf16};
    return {characters, characters};
}

// The toolkit's name is a property of the application's root object only.
std::string toolkitOf(AtspiAccessible* accessible) {
    GErrorSlot error;
    GRef<AtspiAccessible> root(atspi_accessible_get_application(accessible, error.out()));
    if (!root) return {};
    OwnedText name(atspi_accessible_get_toolkit_name(root.get(), error.out()));
    return name ? std::string(name.get()) : std::string();
}

}  // namespace

std::optional<std::string> wholeText(AtspiText* text) {
    GErrorSlot error;
    const gint count = atspi_text_get_character_count(text, error.out());
    if (error) return std::nullopt;
    OwnedText content(atspi_text_get_text(text, 0, count, error.out()));
    if (error || !content) return std::nullopt;
    return std::string(content.get());
}

namespace {

struct Call {
    std::function<void(GVariant*)> answer;
};

// Where an element answers on the accessibility bus.
struct Address {
    std::string busName;
    std::string path;
};

// One method call on the element's own object; `answer` gets the reply, or null.
void callElement(const Address& element, const char* interface, const char* method,
                 GVariant* arguments, const GVariantType* replyType,
                 std::function<void(GVariant*)> answer) {
    if (arguments) g_variant_ref_sink(arguments);
    withAccessibilityBus([element, interface, method, arguments, replyType,
                          answer = std::move(answer)](GDBusConnection* bus) mutable {
        if (!bus || element.busName.empty() || element.path.empty()) {
            if (arguments) g_variant_unref(arguments);
            later(0, [answer = std::move(answer)] { answer(nullptr); });
            return;
        }
        g_dbus_connection_call(
            bus, element.busName.c_str(), element.path.c_str(), interface, method, arguments,
            replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, atspiCallTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                call->answer(reply);
                if (reply) g_variant_unref(reply);
            },
            new Call{std::move(answer)});
        // The call holds its own reference to the arguments.
        if (arguments) g_variant_unref(arguments);
    });
}

}  // namespace

namespace {

void readTextAt(const Address& target, WholeTextDone done) {
    callElement(target, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"),
                G_VARIANT_TYPE("(v)"), [target, done = std::move(done)](GVariant* reply) mutable {
                    if (!reply) {
                        done(std::nullopt);
                        return;
                    }
                    GVariant* value = nullptr;
                    g_variant_get(reply, "(v)", &value);
                    const OwnedVariant count(value);
                    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
                        done(std::nullopt);
                        return;
                    }
                    callElement(target, "org.a11y.atspi.Text", "GetText",
                                g_variant_new("(ii)", 0, g_variant_get_int32(value)),
                                G_VARIANT_TYPE("(s)"), [done = std::move(done)](GVariant* text) {
                                    if (!text) {
                                        done(std::nullopt);
                                        return;
                                    }
                                    const gchar* content = nullptr;
                                    g_variant_get(text, "(&s)", &content);
                                    done(std::string(content ? content : ""));
                                });
                });
}

// A replacement under way: the field, where the text goes, and the selection removed for it.
struct Replacement {
    GRef<AtspiAccessible> accessible;
    Address element;
    GRef<AtspiEditableText> editable;
    GRef<AtspiText> text;
    std::string value;
    std::string toolkit;
    gint position = -1;
    struct Removed {
        std::string text;
        gint start = 0;
        gint end = 0;
    };
    std::optional<Removed> removed;
    std::optional<std::string> before;
    AccessibilityStatus insertStatus = AccessibilityStatus::success;
    std::chrono::steady_clock::time_point insertedAt;
    std::function<void(AccessibilityStatus)> done;

    // Failing leaves the field as it was (and a paste that follows replaces the selection).
    void putBack(AccessibilityStatus status) {
        if (removed) {
            GErrorSlot ignored;
            atspi_editable_text_insert_text(editable.get(), removed->start, removed->text.c_str(),
                                            unitsFor(toolkit, removed->text).insertLength,
                                            ignored.out());
            atspi_text_add_selection(text.get(), removed->start, removed->end, ignored.out());
        }
        done(status);
    }
};

void readBack(const std::shared_ptr<Replacement>& r) {
    readTextAt(r->element, [r](std::optional<std::string> after) {
        const bool lastAttempt = std::chrono::steady_clock::now() - r->insertedAt >= readBackLimit;
        // A field that no longer answers may hold the text already: nothing more is written
        // into it, not even the selection, and no paste may follow. A busy one answers again
        // in a moment, so only the last read decides.
        if (!after) {
            if (lastAttempt) {
                r->done(AccessibilityStatus::cannotComplete);
            } else {
                later(readBackPauseMs, [r] { readBack(r); });
            }
            return;
        }
        // Only the words themselves count: a composer also changes its text on its own.
        if (*after != *r->before && after->find(r->value) != std::string::npos) {
            GErrorSlot ignored;
            atspi_text_set_caret_offset(r->text.get(),
                                        r->position + unitsFor(r->toolkit, r->value).offsetLength,
                                        ignored.out());
            r->done(AccessibilityStatus::success);
            return;
        }
        // Browsers edit in another process than the one that answers here: the text they
        // report catches up a little later.
        if (lastAttempt) {
            r->putBack(r->insertStatus);
            return;
        }
        later(readBackPauseMs, [r] { readBack(r); });
    });
}

void insertAndReadBack(const std::shared_ptr<Replacement>& r) {
    GErrorSlot error;
    const TextUnits units = unitsFor(r->toolkit, r->value);
    atspi_editable_text_insert_text(r->editable.get(), r->position, r->value.c_str(),
                                    units.insertLength, error.out());
    // The answer of the call is not trusted either way: some bridges report failure after
    // inserting. What counts is whether the field's text changed.
    r->insertStatus = error ? statusOf(error.get()) : AccessibilityStatus::failure;
    r->insertedAt = std::chrono::steady_clock::now();
    readBack(r);
}

}  // namespace

void readWholeText(const AtspiElement& element, WholeTextDone done) {
    readTextAt({element.busName, element.path}, std::move(done));
}

void replaceSelection(const AtspiElement& element, const std::string& value,
                      std::function<void(AccessibilityStatus)> done) {
    const auto fail = [&done](AccessibilityStatus status) {
        later(0, [done = std::move(done), status] { done(status); });
    };
    AtspiAccessible* accessible = element.accessible;
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr) ||
        value.find('\0') != std::string::npos) {
        return fail(AccessibilityStatus::failure);
    }
    auto r = std::make_shared<Replacement>();
    r->accessible.reset(ATSPI_ACCESSIBLE(g_object_ref(accessible)));
    r->element = {element.busName, element.path};
    r->editable.reset(atspi_accessible_get_editable_text_iface(accessible));
    r->text.reset(atspi_accessible_get_text_iface(accessible));
    r->value = value;
    if (!r->editable || !r->text) return fail(AccessibilityStatus::attributeUnsupported);

    GErrorSlot error;
    // The selection removed to make room: a replacement that then fails puts it back.
    const gint selections = atspi_text_get_n_selections(r->text.get(), error.out());
    if (error) return fail(statusOf(error.get()));
    if (selections > 0) {
        std::unique_ptr<AtspiRange, decltype(&g_free)> range(
            atspi_text_get_selection(r->text.get(), 0, error.out()), &g_free);
        if (error) return fail(statusOf(error.get()));
        if (range && range->start_offset != range->end_offset) {
            const gint start = std::min(range->start_offset, range->end_offset);
            const gint end = std::max(range->start_offset, range->end_offset);
            OwnedText selected(atspi_text_get_text(r->text.get(), start, end, error.out()));
            if (error) return fail(statusOf(error.get()));
            if (!selected) return fail(AccessibilityStatus::failure);
            atspi_editable_text_delete_text(r->editable.get(), start, end, error.out());
            if (error) return fail(statusOf(error.get()));
            r->removed = Replacement::Removed{selected.get(), start, end};
            r->position = start;
        }
    }
    if (r->position < 0) {
        r->position = atspi_text_get_caret_offset(r->text.get(), error.out());
        if (error) return fail(statusOf(error.get()));
        if (r->position < 0) r->position = 0;
    }
    if (value.empty()) return fail(AccessibilityStatus::success);
    r->toolkit = toolkitOf(accessible);
    r->done = std::move(done);
    readTextAt(r->element, [r](std::optional<std::string> before) {
        if (!before) {
            r->putBack(AccessibilityStatus::failure);
            return;
        }
        r->before = std::move(before);
        insertAndReadBack(r);
    });
}

}  // namespace plim::linux_desktop
