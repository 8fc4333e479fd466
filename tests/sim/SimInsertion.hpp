#pragma once

// Scriptable stand-ins for the ports text insertion works through: the accessibility tree of
// other applications, the workspace, the clipboard and synthesized keys. Every call is logged
// in one shared log, so a test can check the order of operations across ports.

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/Accessibility.hpp"
#include "platform/KeyEvents.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"
#include "sim/SimPlatform.hpp"
#include "sim/SimSentences.hpp"

#include "insertion/PasteChord.hpp"

namespace plim {

// Chords as a user writes them ("Ctrl+Shift+V", "Shift+Insert primary") in test output.
void PrintTo(const Chord& chord, std::ostream* out);
void PrintTo(const PasteChord& chord, std::ostream* out);

}  // namespace plim

namespace plim::sim {

// An element of the simulated tree. Each read makes a fresh handle; two handles denote the
// same element when their names match, as the real interface compares them.
struct SimElement final : AccessibilityElementHandle {
    explicit SimElement(std::string n) : name(std::move(n)) {}
    std::string name;
};

// The name of an element handle, "" for none.
std::string nameOf(const AccessibilityElement& element);

class SimAccessibility final : public Accessibility {
public:
    SimAccessibility(CallLog& log, MainLoop& loop) : log_(log), loop_(loop) {}

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    std::string notTrustedGuidance() override { return accessibilityGuidance; }
    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityRead focusedElement(const AccessibilityElement& application) override;
    RoleRead role(const AccessibilityElement& element) override;
    Participation participation(const AccessibilityElement& application) override;
    void readValue(const AccessibilityElement& element, ReadDone done) override;
    AccessibilityStatus setFocused(const AccessibilityElement& application, bool focused) override;
    AccessibilityStatus isSelectedTextSettable(const AccessibilityElement& element,
                                               bool& settable) override;
    void setSelectedText(const AccessibilityElement& element, const std::string& text,
                         WriteDone done) override;
    bool isEqual(const AccessibilityElement& a, const AccessibilityElement& b) override;

    // An element read that answers with a fresh handle to `name`.
    static AccessibilityRead elementRead(const std::string& name);

    bool trusted = true;
    // What reading the focused element of the application "app:<pid>" answers.
    std::map<std::int32_t, AccessibilityRead> focus;
    // Role reads by element name; elements not listed are editable text.
    std::map<std::string, RoleRead> roles;
    // Settable queries by element name; elements not listed answer success + true.
    struct Settable {
        AccessibilityStatus status = AccessibilityStatus::success;
        bool settable = true;
    };
    std::map<std::string, Settable> settable;
    // Elements whose set fails, with the status they answer.
    std::map<std::string, AccessibilityStatus> failingSets;
    // The text each field received, by element name.
    std::map<std::string, std::string> fieldText;
    // How the application "app:<pid>" takes part; not listed: exposed.
    std::map<std::int32_t, Participation> participating;
    // Fields whose whole text can be read, by element name; a read of any other fails.
    std::map<std::string, std::string> readableText;

private:
    CallLog& log_;
    MainLoop& loop_;
};

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(CallLog& log) : log_(log) {}

    std::optional<std::int32_t> frontmostApplication() override;
    WindowId frontmostWindow() override;
    bool isRunning(std::int32_t pid) override;
    void activate(std::int32_t pid, WindowId window) override;
    std::vector<std::string> applicationClasses(std::int32_t pid, WindowId window) override;

    std::optional<std::int32_t> frontmost;
    WindowId frontWindow = noWindow;
    std::map<std::int32_t, std::vector<std::string>> classes;
    // A window's own names (a Wayland window's application id), ahead of its application's.
    std::map<WindowId, std::vector<std::string>> windowClasses;
    std::set<std::int32_t> running;
    // Runs after an activation request: the desktop's reaction, if the test wants one.
    std::function<void(std::int32_t)> onActivate;

private:
    CallLog& log_;
};

// A clipboard item as an owner offers it; a type with no data cannot be read.
struct SimPasteboardItem {
    std::vector<std::pair<std::string, std::optional<PasteboardData>>> types;
    friend bool operator==(const SimPasteboardItem&, const SimPasteboardItem&) = default;
};

// The clipboard and the selection, each with its items and its own change count. Reads answer
// through the loop, after the owner's delay; an owner that never answers leaves each read to
// its time-out.
class SimPasteboard final : public Pasteboard {
public:
    SimPasteboard(CallLog& log, MainLoop& loop) : log_(log), loop_(loop) {}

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

    // Another program takes the buffer.
    void writeFromOutside(std::vector<SimPasteboardItem> newItems,
                          PasteboardBuffer buffer = PasteboardBuffer::clipboard);
    // The plain text of the first item that has one.
    std::optional<std::string> string(PasteboardBuffer buffer = PasteboardBuffer::clipboard) const;

    std::vector<SimPasteboardItem>& itemsOf(PasteboardBuffer buffer) {
        return buffer == PasteboardBuffer::clipboard ? items : selectionItems;
    }
    std::int64_t& countOf(PasteboardBuffer buffer) {
        return buffer == PasteboardBuffer::clipboard ? count : selectionCount;
    }
    // Answers `done` as the owner would: after its delay, or at the time-out.
    template <class Answer>
    void answer(std::chrono::milliseconds timeout, Answer done);

    std::vector<SimPasteboardItem> items;
    std::int64_t count = 0;
    std::vector<SimPasteboardItem> selectionItems;
    std::int64_t selectionCount = 0;
    // How long the owner takes to answer each request; none: it never answers.
    std::optional<Clock::duration> ownerDelay = Clock::duration::zero();

private:
    CallLog& log_;
    MainLoop& loop_;
};

class SimKeyEvents final : public KeyEvents {
public:
    explicit SimKeyEvents(CallLog& log) : log_(log) {}

    bool reachesFrontmostWindow() override;
    bool send(const Chord& chord) override;

    bool reachesFront = true;
    // No keystroke can be made: nothing is sent.
    bool sendFails = false;
    std::vector<Chord> sent;
    // Runs for each chord sent (a target that reacts to the keystroke).
    std::function<void(const Chord&)> onSend;

private:
    CallLog& log_;
};

}  // namespace plim::sim
