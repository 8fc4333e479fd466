/*
 * Implements the simulated accessibility, workspace, pasteboard and key-event ports, plus chord
 * printers for test output. Each port call first appends a line to the shared call log. It then
 * answers from public maps that a test fills beforehand, or gives a fixed default for anything not
 * listed. Elements are told apart only by name, and applications by the name "app:<pid>". Value
 * reads, text writes and pasteboard reads post or schedule their callbacks on the main loop, so
 * they answer only when the test runs it.
 */
#include "sim/SimInsertion.hpp"

namespace plim {

// Modifiers print in the fixed order Ctrl, Shift, Alt, whatever order they were added in. A key
// that has a letter prints it in upper case; any other key prints as Insert. Example: control and
// shift with key v give "Ctrl+Shift+V".
void PrintTo(const Chord& chord, std::ostream* out) {
    const std::pair<Modifier, const char*> names[] = {
        {Modifier::control, "Ctrl+"}, {Modifier::shift, "Shift+"}, {Modifier::alt, "Alt+"}};
    for (const auto& [modifier, name] : names) {
        if (chord.modifiers.has(modifier)) *out << name;
    }
    if (const auto letter = letterOf(chord.key)) {
        *out << static_cast<char>(*letter - 'a' + 'A');
    } else {
        *out << "Insert";
    }
}

// Adds " primary" for a chord that pastes from the selection, as in "Shift+Insert primary".
void PrintTo(const PasteChord& chord, std::ostream* out) {
    PrintTo(chord.keys, out);
    if (chord.fromSelection) *out << " primary";
}

}  // namespace plim

namespace plim::sim {

// Only SimElement handles carry a name; a null handle or a handle of any other type gives the
// empty string.
std::string nameOf(const AccessibilityElement& element) {
    auto* sim = dynamic_cast<const SimElement*>(element.get());
    return sim ? sim->name : std::string();
}

// ---- accessibility

bool SimAccessibility::isProcessTrusted() {
    log_.push_back("ax.isProcessTrusted");
    return trusted;
}

bool SimAccessibility::isProcessTrustedWithPrompt() {
    log_.push_back("ax.isProcessTrustedWithPrompt");
    return trusted;
}

AccessibilityElement SimAccessibility::applicationElement(std::int32_t pid) {
    log_.push_back("ax.applicationElement " + std::to_string(pid));
    // Each call makes a new handle; later lookups match on the name "app:<pid>", not on the handle
    // itself.
    return std::make_shared<SimElement>("app:" + std::to_string(pid));
}

AccessibilityRead SimAccessibility::elementRead(const std::string& name) {
    return {AccessibilityStatus::success, AccessibilityElement(std::make_shared<SimElement>(name))};
}

AccessibilityRead SimAccessibility::focusedElement(const AccessibilityElement& application) {
    const std::string app = nameOf(application);
    log_.push_back("ax.focusedElement " + app);
    // Matches the application by its name, so for pid 42 only the name "app:42" hits. An
    // application with no entry answers failure with no element.
    for (const auto& [pid, read] : focus) {
        if (app != "app:" + std::to_string(pid)) continue;
        // A fresh handle each time, as a real read gives.
        if (auto* element = std::get_if<AccessibilityElement>(&read.value)) {
            // Keeps the scripted status but rebuilds the element under the same name as a new
            // handle.
            return {read.status,
                    AccessibilityElement(std::make_shared<SimElement>(nameOf(*element)))};
        }
        // A scripted read that holds no element, such as a failure, is returned as given.
        return read;
    }
    return {AccessibilityStatus::failure, std::monostate{}};
}

RoleRead SimAccessibility::role(const AccessibilityElement& element) {
    const std::string name = nameOf(element);
    log_.push_back("ax.role " + name);
    auto found = roles.find(name);
    if (found != roles.end()) return found->second;
    return {AccessibilityStatus::success, ElementRole::editableText};
}

Accessibility::Participation SimAccessibility::participation(
    const AccessibilityElement& application) {
    const std::string app = nameOf(application);
    log_.push_back("ax.participation " + app);
    for (const auto& [pid, how] : participating) {
        if (app == "app:" + std::to_string(pid)) return how;
    }
    return Participation::exposed;
}

void SimAccessibility::readValue(const AccessibilityElement& element, ReadDone done) {
    const std::string name = nameOf(element);
    log_.push_back("ax.readValue " + name);
    auto found = readableText.find(name);
    // A field that is absent from readableText answers attributeUnsupported with no value.
    AccessibilityRead read{AccessibilityStatus::attributeUnsupported, {}};
    if (found != readableText.end()) read = {AccessibilityStatus::success, found->second};
    // The answer is posted, so done runs only once the test runs the loop, never inside this call.
    loop_.post([done = std::move(done), read = std::move(read)] { done(read); });
}

AccessibilityStatus SimAccessibility::setFocused(const AccessibilityElement& application,
                                                 bool focused) {
    log_.push_back("ax.setFocused " + nameOf(application) + (focused ? " true" : " false"));
    return AccessibilityStatus::success;
}

AccessibilityStatus SimAccessibility::isSelectedTextSettable(const AccessibilityElement& element,
                                                             bool& answer) {
    const std::string name = nameOf(element);
    log_.push_back("ax.isSelectedTextSettable " + name);
    auto found = settable.find(name);
    // An unlisted element takes Settable's defaults, success and true. The answer is written only
    // on success, so on any other status the caller's variable keeps its earlier value.
    const Settable s = found != settable.end() ? found->second : Settable{};
    if (s.status == AccessibilityStatus::success) answer = s.settable;
    return s.status;
}

void SimAccessibility::setSelectedText(const AccessibilityElement& element, const std::string& text,
                                       WriteDone done) {
    const std::string name = nameOf(element);
    log_.push_back("ax.setSelectedText " + name);
    AccessibilityStatus status = AccessibilityStatus::success;
    auto failing = failingSets.find(name);
    if (failing != failingSets.end()) status = failing->second;
    // A write whose read-back failed may still have arrived.
    if (status == AccessibilityStatus::success || status == AccessibilityStatus::cannotComplete) {
        fieldText[name] += text;
    }
    // Posted like the value read, so done never runs before this call returns.
    loop_.post([done = std::move(done), status] { done(status); });
}

bool SimAccessibility::isEqual(const AccessibilityElement& a, const AccessibilityElement& b) {
    log_.push_back("ax.isEqual");
    // Null handles are never equal, even to each other, while two separate handles with the same
    // name are equal.
    return a && b && nameOf(a) == nameOf(b);
}

// ---- workspace

std::optional<std::int32_t> SimWorkspace::frontmostApplication() {
    log_.push_back("ws.frontmost");
    return frontmost;
}

bool SimWorkspace::isRunning(std::int32_t pid) {
    log_.push_back("ws.isRunning " + std::to_string(pid));
    return running.count(pid) != 0;
}

WindowId SimWorkspace::frontmostWindow() {
    log_.push_back("ws.frontmostWindow");
    return frontWindow;
}

void SimWorkspace::activate(std::int32_t pid, WindowId window) {
    // The window suffix appears only for a real window, as in "ws.activate 7 window 3".
    log_.push_back("ws.activate " + std::to_string(pid) +
                   (window != noWindow ? " window " + std::to_string(window) : ""));
    // The desktop's reaction runs at once, inside activate and after the log line.
    if (onActivate) onActivate(pid);
}

std::vector<std::string> SimWorkspace::applicationClasses(std::int32_t pid, WindowId window) {
    log_.push_back("ws.applicationClasses " + std::to_string(pid));
    // A window's own list wins even when it is empty. Only a window absent from windowClasses
    // falls back to its application's list, and an unknown application gives an empty list.
    if (auto own = windowClasses.find(window); own != windowClasses.end()) return own->second;
    auto found = classes.find(pid);
    return found != classes.end() ? found->second : std::vector<std::string>{};
}

// ---- pasteboard

namespace {

// Buffer names for the readItems log line.
const char* nameOf(PasteboardBuffer buffer) {
    return buffer == PasteboardBuffer::clipboard ? "clipboard" : "selection";
}

// Reads from a copy of one item taken when readItems ran, so later writes to the board do not
// change what it offers. Its reads still go through the board's answer, so they follow the owner
// delay set at read time.
class SimItemReader final : public PasteboardItemReader {
public:
    SimItemReader(SimPasteboard& board, SimPasteboardItem item)
        : board_(board), item_(std::move(item)) {}
    std::vector<std::string> types() const override {
        std::vector<std::string> names;
        for (const auto& entry : item_.types) names.push_back(entry.first);
        return names;
    }
    // Empty data reads as none, as on X11, where an owner's empty answer is a failed one.
    void readData(const std::string& type, std::chrono::milliseconds timeout,
                  PasteboardDataRead done) const override {
        std::optional<PasteboardData> data;
        for (const auto& entry : item_.types) {
            // The first entry of the type with non-empty data wins; entries of that type with no
            // data or empty data are skipped.
            if (entry.first == type && entry.second && !entry.second->empty()) {
                data = entry.second;
                break;
            }
        }
        // An owner that misses the time-out yields none even when the data exists.
        board_.answer(timeout, [done = std::move(done), data](bool answered) {
            done(answered ? data : std::nullopt);
        });
    }

private:
    SimPasteboard& board_;
    SimPasteboardItem item_;
};

}  // namespace

template <class Answer>
void SimPasteboard::answer(std::chrono::milliseconds timeout, Answer done) {
    // A zero delay answers through post, so the answer still waits for the loop but needs no clock
    // movement.
    if (ownerDelay && *ownerDelay == Clock::duration::zero()) {
        loop_.post([done = std::move(done)]() mutable { done(true); });
        return;
    }
    // With no delay set the owner never answers, and a delay longer than the time-out also fails.
    // Example: a 50 ms delay with a 100 ms time-out answers true at 50 ms; a 200 ms delay answers
    // false at 100 ms.
    const bool inTime = ownerDelay && *ownerDelay <= timeout;
    loop_.schedule(inTime ? *ownerDelay : Clock::duration(timeout),
                   [done = std::move(done), inTime]() mutable { done(inTime); });
}

void SimPasteboard::clearContents(PasteboardBuffer buffer) {
    log_.push_back(buffer == PasteboardBuffer::clipboard ? "pb.clearContents"
                                                         : "pb.clearContents selection");
    itemsOf(buffer).clear();
    // Clearing counts as a change even when the buffer was already empty.
    ++countOf(buffer);
}

void SimPasteboard::setString(const std::string& text) {
    log_.push_back("pb.setString");
    // Adds the text as one more type on the first clipboard item, creating that item if there is
    // none. Unlike clearContents, it leaves the change count alone.
    if (items.empty()) items.emplace_back();
    items.front().types.emplace_back(pasteboardTypeString, text);
}

void SimPasteboard::setSelectionString(const std::string& text) {
    log_.push_back("pb.setSelectionString");
    // Replaces the whole selection with a single text item and counts one change.
    selectionItems = {{{{pasteboardTypeString, text}}}};
    ++selectionCount;
}

std::int64_t SimPasteboard::changeCount(PasteboardBuffer buffer) {
    log_.push_back(buffer == PasteboardBuffer::clipboard ? "pb.changeCount"
                                                         : "pb.changeCount selection");
    return countOf(buffer);
}

void SimPasteboard::readItems(PasteboardBuffer buffer, std::chrono::milliseconds timeout,
                              std::function<void(PasteboardItems)> done) {
    log_.push_back(std::string("pb.readItems ") + nameOf(buffer));
    PasteboardItems listed;
    // An empty buffer leaves listed unset, so it reads as none, just like an unanswered request.
    if (!itemsOf(buffer).empty()) {
        std::vector<std::shared_ptr<const PasteboardItemReader>> readers;
        for (const auto& item : itemsOf(buffer)) {
            readers.push_back(std::make_shared<SimItemReader>(*this, item));
        }
        listed = std::move(readers);
    }
    answer(timeout, [done = std::move(done), listed = std::move(listed)](bool answered) {
        done(answered ? listed : std::nullopt);
    });
}

void SimPasteboard::writeObjects(PasteboardBuffer buffer,
                                 const std::vector<PasteboardItem>& written) {
    log_.push_back(buffer == PasteboardBuffer::clipboard ? "pb.writeObjects"
                                                         : "pb.writeObjects selection");
    // Appends to what the buffer already holds and leaves the change count as it was.
    for (const auto& item : written) {
        // An item with nothing in it is no item.
        if (item.entries.empty()) continue;
        SimPasteboardItem copy;
        for (const auto& [type, data] : item.entries) copy.types.emplace_back(type, data);
        itemsOf(buffer).push_back(std::move(copy));
    }
}

void SimPasteboard::writeFromOutside(std::vector<SimPasteboardItem> newItems,
                                     PasteboardBuffer buffer) {
    // Replaces the items wholesale and counts one change, as when a new owner takes the buffer.
    itemsOf(buffer) = std::move(newItems);
    ++countOf(buffer);
}

std::optional<std::string> SimPasteboard::string(PasteboardBuffer buffer) const {
    const auto& held = buffer == PasteboardBuffer::clipboard ? items : selectionItems;
    for (const auto& item : held) {
        for (const auto& [type, data] : item.types) {
            // Text-type entries with no data are passed over; if no item has one, the result is
            // nullopt.
            if (type == pasteboardTypeString && data) return data;
        }
    }
    return std::nullopt;
}

// ---- key events

bool SimKeyEvents::reachesFrontmostWindow() {
    log_.push_back("keys.reachesFrontmostWindow");
    return reachesFront;
}

bool SimKeyEvents::send(const Chord& chord) {
    log_.push_back("keys.send");
    // A failed send is logged but is neither kept in sent nor passed to onSend.
    if (sendFails) return false;
    sent.push_back(chord);
    // Runs inside send, after the chord is recorded.
    if (onSend) onSend(chord);
    return true;
}

}  // namespace plim::sim
