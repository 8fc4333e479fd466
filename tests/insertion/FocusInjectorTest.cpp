/*
 * Drives FocusInjector against simulated accessibility, workspace, pasteboard and key-event ports.
 * The ports share one CallLog and one SimMainLoop, so each test checks both the outcome and the
 * exact order of port calls. A World puts an application in front with a focused element and an
 * earlier clipboard. capture() records a FocusTarget, and insert() then runs through the loop:
 * runUntilIdle answers the asynchronous reads, and advance moves the simulated clock past the
 * paste-settle delay, the paste watch and the clipboard restore. Table-driven suites cover the
 * insertion paths, the paste chord per application or window kind, the paste watch, the clipboard
 * restore, an input-method fallback and the wiring into AppDelegate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "insertion/FocusInjector.hpp"
#include "sim/SimInsertion.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using sim::SimAccessibility;
using sim::SimPasteboardItem;
using Calls = std::vector<std::string>;
using Status = AccessibilityStatus;

// The process each World puts in front and marks running; captured targets carry this pid, and the
// simulator names its application element "app:100".
constexpr std::int32_t appPid = 100;
// A second running process; tests make it frontmost to stand for the user switching away between
// capture and insertion.
constexpr std::int32_t otherPid = 200;

// Joins call fragments into one expected sequence. `a` is taken by value, so the named constants
// below stay unchanged; verifyApp + copyCalls gives four calls in that order.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the user had copied before: two items, several types, binary data with NULs.
std::vector<SimPasteboardItem> previousClipboard() {
    // The `s` suffix builds std::string with the given length, so the embedded zero bytes stay in
    // the value instead of ending it; restore tests compare against this exact set of items and
    // types.
    return {
        {{{"text/plain", "before"s},
          {"text/html", "<b>before</b>"s},
          {"application/x-plim-test", "\x00\xff\x01\x00\x7f"s}}},
        {{{"text/uri-list", "file:///tmp/a%20b"s}}},
    };
}

// One item with a single plain-text type: the shape the pasteboard has once the injector has
// copied `text`.
std::vector<SimPasteboardItem> onlyText(const std::string& text) {
    return {{{{"text/plain", text}}}};
}

// A target application with a focused field, the user's earlier clipboard, and the injector.
struct World {
    // The front process is both frontmost and running so that verifyApplication passes. The field
    // is read as an element so that capture keeps it. The clipboard is written from outside so
    // that a restore has something to bring back.
    World() {
        workspace.frontmost = appPid;
        workspace.running = {appPid, otherPid};
        ax.focus[appPid] = SimAccessibility::elementRead("field");
        pasteboard.writeFromOutside(previousClipboard());
    }

    // The outcome of an insertion that tells it without waiting.
    std::optional<InjectionResult> insert(const std::string& text, const FocusTarget& target) {
        // Stays empty when the injector has not reported by the time the clock has moved past the
        // settle delay; callers compare it with an expected InjectionResult.
        std::optional<InjectionResult> result;
        // The check in the callback fails the test if the injector reports a second outcome for
        // one insertion.
        injector.insert(text, target, [&result](InjectionResult r) {
            EXPECT_FALSE(result) << "the outcome is told once";
            result = std::move(r);
        });
        // The reads of the clipboard and the field answer through the loop, at once; the
        // keystroke follows once the clipboard has settled.
        loop.runUntilIdle();
        // Only the settle delay passes here, so a paste that is still being watched returns no
        // result yet.
        loop.advance(FocusInjector::pasteSettleDelay);
        return result;
    }

    // The log is cleared after capturing so that expected call lists start with what insert does.
    // On failure a default FocusTarget is returned so that the test can go on after recording the
    // failed expectation.
    FocusTarget capture() {
        auto target = injector.capture();
        EXPECT_TRUE(target.ok());
        log.clear();
        return target ? target.value() : FocusTarget{};
    }

    // Members are built in declaration order, so the log and the loop exist before the ports that
    // hold references to them, and the injector comes last because it takes the four ports.
    sim::CallLog log;
    sim::SimMainLoop loop;
    SimAccessibility ax{log, loop};
    sim::SimWorkspace workspace{log};
    sim::SimPasteboard pasteboard{log, loop};
    sim::SimKeyEvents keys{log};
    // Built with no input method and the default chord table; keysPastedWith and InputMethodWorld
    // build their own injectors on these same ports.
    FocusInjector injector{loop, {ax, workspace, pasteboard, keys}};
};

// Lets TEST_F bodies reach the World members by name.
class Insertion : public ::testing::Test, public World {};

// A field that takes no direct write and shows what is pasted into it.
void showsPastes(World& t) {
    // A field that is not settable forces the paste path. Its readable text gives the paste watch
    // a starting value to compare against.
    t.ax.settable["field"] = {Status::success, false};
    t.ax.readableText["field"] = "before";
    // Each keystroke appends what the clipboard holds at that moment, so the watch sees the
    // transcript arrive; value_or covers a clipboard with no string.
    t.keys.onSend = [&t](const Chord&) {
        t.ax.readableText["field"] += t.pasteboard.string().value_or("");
    };
}

// ---- capture and verification

TEST_F(Insertion, TrustIsAskedWithThePromptAndCaptureAsksWithout) {
    // The prompting query is made on every call and its answer is returned unchanged, whichever
    // way trust is set.
    for (bool trusted : {true, false}) {
        ax.trusted = trusted;
        log.clear();
        EXPECT_EQ(injector.requestAccessibilityTrust(), trusted);
        EXPECT_EQ(log, Calls{"ax.isProcessTrustedWithPrompt"});
    }
    // The loop ends with trust set to false, so the capture below meets an untrusted process.
    log.clear();
    auto target = injector.capture();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), AccessibilityError::notTrusted(sim::accessibilityGuidance))
        << "the accessibility port words it";
    // Trust is checked first and failing it ends capture, so the log holds only the non-prompting
    // query.
    EXPECT_EQ(log, Calls{"ax.isProcessTrusted"}) << "the workspace is not consulted";
}

TEST_F(Insertion, CaptureWithoutAFrontmostApplicationFails) {
    // With no frontmost process and the World's default window state, there is nothing to target.
    workspace.frontmost.reset();
    auto target = injector.capture();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), AccessibilityError::noFocusedApplication());
    EXPECT_EQ(describe(target.error()), "No target application is active.");
}

// A target is still made for the application in every case; only its element depends on the read.
TEST_F(Insertion, CaptureKeepsTheFocusedElementOnlyWhenTheReadYieldsOne) {
    struct Case {
        const char* name;
        AccessibilityRead read;
        std::string element;
    };
    // Only a success status carrying an element keeps "field". A timeout carrying a value, or a
    // success carrying a string or another kind of value, leaves the element null.
    const Case cases[] = {
        {"read fails", {Status::failure, std::monostate{}}, ""},
        {"read times out with a value", {Status::cannotComplete, std::string("x")}, ""},
        {"read yields nothing", {Status::success, std::monostate{}}, ""},
        {"read yields a string", {Status::success, std::string("field")}, ""},
        {"read yields another kind", {Status::success, OtherAccessibilityValue{}}, ""},
        {"read yields an element", SimAccessibility::elementRead("field"), "field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ax.focus[appPid] = c.read;
        log.clear();
        auto target = injector.capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target.value().pid, appPid);
        EXPECT_EQ(sim::nameOf(target.value().application), "app:100");
        // nameOf gives "" for a null element, which is what the non-element cases expect.
        EXPECT_EQ(sim::nameOf(target.value().element), c.element);
        // The focused-element read and the window query are made even when the read yields no
        // element, so the log is the same five calls in every case.
        EXPECT_EQ(log, (Calls{"ax.isProcessTrusted", "ws.frontmost", "ax.applicationElement 100",
                              "ax.focusedElement app:100", "ws.frontmostWindow"}));
    }
}

// verify asks the accessibility port whether two elements are equal (see "ax.isEqual" in
// verifyField) instead of comparing handle pointers.
TEST_F(Insertion, VerifyComparesElementsByIdentityNotByReference) {
    const FocusTarget target = capture();
    // The field read again is a new handle to the same element.
    auto again = ax.focusedElement(target.application);
    // Proves the two handles differ, so a pointer comparison would report a different field here.
    ASSERT_NE(std::get<AccessibilityElement>(again.value).get(), target.element.get());
    EXPECT_TRUE(injector.verifyApplication(target));
    EXPECT_TRUE(injector.verify(target));

    // verifyApplication looks only at the process; verify also re-reads the focused element and
    // compares it.
    ax.focus[appPid] = SimAccessibility::elementRead("search");
    EXPECT_TRUE(injector.verifyApplication(target)) << "same application, other field";
    EXPECT_FALSE(injector.verify(target));

    // A timed-out focus read makes verify fail even though no other field was seen.
    ax.focus[appPid] = {Status::cannotComplete, std::monostate{}};
    EXPECT_FALSE(injector.verify(target)) << "a read that fails is no proof";

    ax.focus[appPid] = SimAccessibility::elementRead("field");
    // The field read is restored so that only the front process differs from the capture.
    workspace.frontmost = otherPid;
    EXPECT_FALSE(injector.verifyApplication(target));
    EXPECT_FALSE(injector.verify(target));

    workspace.frontmost = appPid;
    // verifyApplication also asks whether the pid still runs, so a stale frontmost report does not
    // pass.
    workspace.running.erase(appPid);
    EXPECT_FALSE(injector.verifyApplication(target)) << "quit, its pid still reported in front";
}

// A capture whose read yielded no element stays unverifiable, even after the field comes back.
TEST_F(Insertion, ATargetWithoutElementNeverVerifies) {
    ax.focus[appPid] = {Status::success, std::monostate{}};
    const FocusTarget target = capture();
    ax.focus[appPid] = SimAccessibility::elementRead("field");
    EXPECT_TRUE(injector.verifyApplication(target));
    EXPECT_FALSE(injector.verify(target));
}

TEST_F(Insertion, OnlyASecureRoleReadInFullMarksASecureField) {
    struct Case {
        const char* name;
        RoleRead read;
        bool secure;
    };
    // Made straight from the simulator's element read, with no capture; roles are looked up by the
    // element's name "f".
    const auto element = std::get<AccessibilityElement>(SimAccessibility::elementRead("f").value);
    const Case cases[] = {
        {"secure role", {Status::success, ElementRole::secureText}, true},
        {"editable field", {Status::success, ElementRole::editableText}, false},
        {"terminal", {Status::success, ElementRole::terminal}, false},
        {"anything else", {Status::success, ElementRole::other}, false},
        {"read fails", {Status::failure, ElementRole::secureText}, false},
        {"read times out", {Status::cannotComplete, ElementRole::secureText}, false},
    };
    // Only a success status with the secure role marks a field secure. A failed or timed-out read
    // carrying the secure role gives false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ax.roles["f"] = c.read;
        EXPECT_EQ(injector.isSecureTextField(element), c.secure);
    }
    // A null element is answered false with no role read.
    EXPECT_FALSE(injector.isSecureTextField(nullptr)) << "no element, nothing to read";
}

// ---- the paths of insert

enum class Clip { previous, transcript };

// One row of the insertion table. beforeCapture shapes what capture records, and afterCapture
// changes the desktop between capture and insert. calls is the whole log after capture, since
// capture() clears it. keystroke means exactly one Ctrl+V was sent.
struct InsertPath {
    const char* name;
    std::function<void(World&)> beforeCapture;
    std::function<void(World&)> afterCapture;
    std::string text;
    InjectionResult result;
    Calls calls;
    std::optional<std::string> fieldText;  // what the field received; none when untouched
    bool keystroke;
    Clip clipboardAtOnce;
    Clip clipboardLater;  // a quarter of a second later
};

// gtest prints a failing parameter with this, so the path's name appears instead of a byte dump.
void PrintTo(const InsertPath& path, std::ostream* out) {
    *out << path.name;
}

// The application check: the front process, then whether the captured pid still runs.
const Calls verifyApp = {"ws.frontmost", "ws.isRunning 100"};
// A copy replaces the clipboard: it clears it, then sets the one string.
const Calls copyCalls = {"pb.clearContents", "pb.setString"};
// The role read that refuses secure fields before anything is activated.
const Calls secureCheck = {"ax.role field"};
// Activation checks again that the pid runs before bringing it forward.
const Calls activate = {"ws.isRunning 100", "ws.activate 100"};
const Calls focusApp = {"ax.setFocused app:100 true"};
// A field check is the application check plus a fresh focus read compared for equality with the
// captured element.
const Calls verifyField = verifyApp + Calls{"ax.focusedElement app:100", "ax.isEqual"};
const Calls settableQuery = {"ax.isSelectedTextSettable field"};
const Calls setText = {"ax.setSelectedText field"};
const Calls classes = {"ws.applicationClasses 100"};
// A paste without a field: the kind of application, then whether it could show fields.
const Calls blindPasteStart =
    classes + Calls{"ax.participation app:100", "pb.readItems clipboard"} + activate + copyCalls +
    Calls{"pb.changeCount"} + verifyApp + Calls{"keys.reachesFrontmostWindow"};
// A paste into a field: its chord by kind or role, and its text before the keystroke.
const Calls fieldPasteStart =
    classes + Calls{"ax.role field", "pb.readItems clipboard", "ax.readValue field"} + activate +
    copyCalls + Calls{"pb.changeCount"} + verifyApp + Calls{"keys.reachesFrontmostWindow"};
// The keystroke is the last call of a paste; paths that fail before it end at one of the Start
// sequences.
const Calls keystroke = {"keys.send"};
// The steps before a direct write, in order: check the application, refuse secure fields,
// activate, focus the application element, then re-verify the field.
const Calls directPath = verifyApp + secureCheck + activate + focusApp + verifyField;
// A blind paste is the paste with no field, ending in the keystroke.
const Calls blindPaste = blindPasteStart + keystroke;
const Calls fieldPaste = fieldPasteStart + keystroke;

// A hook that changes nothing, for rows that need no setup on one side of the capture.
const auto nothing = [](World&) {};
// An application that has no accessibility at all, so no field to check.
const auto noFocusedElement = [](World& t) {
    // A failed focus read combined with no participation leads to a blind paste; other statuses or
    // participation values lead to a copy (see the rows below).
    t.ax.focus[appPid] = {Status::failure, std::monostate{}};
    t.ax.participating[appPid] = Accessibility::Participation::none;
};
// The expected outcomes that leave the transcript on the clipboard, each with the message the
// injector reports.
const auto focusChanged = InjectionResult::copied(FocusInjector::focusChangedMessage);
const auto secureField = InjectionResult::copied(FocusInjector::secureFieldMessage);
const auto pasteFailed = InjectionResult::copied(FocusInjector::pasteFailedMessage);
const auto unchecked = InjectionResult::copied(FocusInjector::uncheckedFieldMessage);
const auto hiddenPage = InjectionResult::copied(FocusInjector::hiddenPageMessage);
// Reported when the text was written or a paste went through.
const auto inserted = InjectionResult::inserted();
const std::string words = "dictated words";

const InsertPath insertPaths[] = {
    {"application quit", nothing,
     [](World& t) {
         // The pid is gone and another process is in front; the frontmost check fails first, so
         // isRunning is never asked.
         t.workspace.running.erase(appPid);
         // Another process in front: only the frontmost query is logged before the copy.
         t.workspace.frontmost = otherPid;
     },
     words, focusChanged, Calls{"ws.frontmost"} + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"another application in front", nothing, [](World& t) { t.workspace.frontmost = otherPid; },
     words, focusChanged, Calls{"ws.frontmost"} + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"in front but no longer running", nothing, [](World& t) { t.workspace.running.erase(appPid); },
     words, focusChanged, verifyApp + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"no accessibility at all: pasted into the application", noFocusedElement, nothing, words,
     inserted, verifyApp + blindPaste, std::nullopt, true, Clip::transcript, Clip::transcript},
    {"exposed application without a readable field: copied",
     [](World& t) {
         // A timed-out focus read in an exposed application gives a copy marked unchecked, after
         // the kind and participation reads.
         t.ax.focus[appPid] = {Status::cannotComplete, std::monostate{}};
     },
     nothing, words, unchecked, verifyApp + classes + Calls{"ax.participation app:100"} + copyCalls,
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"application hiding its fields: copied",
     [](World& t) {
         // An invalid element in an application whose tree is hidden is also unchecked and never
         // pasted into blindly.
         t.ax.focus[appPid] = {Status::invalidElement, std::monostate{}};
         t.ax.participating[appPid] = Accessibility::Participation::hidden;
     },
     nothing, words, unchecked, verifyApp + classes + Calls{"ax.participation app:100"} + copyCalls,
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"browser hiding its page's fields: copied, and the sentence says how to show them",
     [](World& t) {
         // A success with no element in a page-hidden browser gives the hiddenPage message instead
         // of the unchecked one.
         t.ax.focus[appPid] = {Status::success, std::monostate{}};
         t.ax.participating[appPid] = Accessibility::Participation::pageHidden;
     },
     nothing, words, hiddenPage,
     verifyApp + classes + Calls{"ax.participation app:100"} + copyCalls, std::nullopt, false,
     Clip::transcript, Clip::transcript},
    {"keystroke cannot reach the window in front", noFocusedElement,
     [](World& t) { t.keys.reachesFront = false; }, words, pasteFailed, verifyApp + blindPasteStart,
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"secure field", nothing,
     [](World& t) {
         // The role changes after capture, so capture kept the element; the secure check stops the
         // insertion before activation and copies.
         t.ax.roles["field"] = {Status::success, ElementRole::secureText};
     },
     words, secureField, verifyApp + secureCheck + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"another field has focus after activation", nothing,
     [](World& t) {
         // Activation moves focus to another field, so the field check after it fails and the text
         // is only copied.
         t.workspace.onActivate = [&t](std::int32_t) {
             t.ax.focus[appPid] = SimAccessibility::elementRead("search");
         };
     },
     words, focusChanged, directPath + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"settable field accepts the text", nothing, nothing, words, inserted,
     directPath + settableQuery + setText, words, false, Clip::previous, Clip::previous},
    {"empty transcript into a settable field", nothing, nothing, "", inserted,
     directPath + settableQuery + setText, "", false, Clip::previous, Clip::previous},
    {"field not settable: pasted", nothing,
     [](World& t) {
         // A field that reports it is not settable skips the write and is pasted into with the
         // field-paste sequence.
         t.ax.settable["field"] = {Status::success, false};
     },
     words, inserted, directPath + settableQuery + fieldPaste, std::nullopt, true, Clip::transcript,
     Clip::transcript},
    {"settable query fails: pasted", nothing,
     [](World& t) {
         // A timed-out query is not trusted even though it carries true: the field is pasted into.
         t.ax.settable["field"] = {Status::cannotComplete, true};
     },
     words, inserted, directPath + settableQuery + fieldPaste, std::nullopt, true, Clip::transcript,
     Clip::transcript},
    {"set refused: pasted", nothing,
     [](World& t) { t.ax.failingSets["field"] = Status::attributeUnsupported; }, words, inserted,
     directPath + settableQuery + setText + fieldPaste, std::nullopt, true, Clip::transcript,
     Clip::transcript},
    {"set sent but not read back: copied, never pasted on top", nothing,
     [](World& t) { t.ax.failingSets["field"] = Status::cannotComplete; }, words, unchecked,
     directPath + settableQuery + setText + copyCalls, words, false, Clip::transcript,
     Clip::transcript},
    {"focus lost after activation for the paste", noFocusedElement,
     [](World& t) {
         // Activation hands the front to another process; the frontmost check after the change
         // count catches it before any keystroke.
         t.workspace.onActivate = [&t](std::int32_t) { t.workspace.frontmost = otherPid; };
     },
     words, focusChanged,
     verifyApp + classes +
         Calls{"ax.participation app:100", "pb.readItems clipboard", "ws.isRunning 100",
               "ws.activate 100"} +
         copyCalls + Calls{"pb.changeCount", "ws.frontmost"},
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"keystroke cannot be made", noFocusedElement, [](World& t) { t.keys.sendFails = true; }, words,
     pasteFailed, verifyApp + blindPaste, std::nullopt, false, Clip::transcript, Clip::transcript},
    {"empty transcript pasted", noFocusedElement, nothing, "", inserted, verifyApp + blindPaste,
     std::nullopt, true, Clip::transcript, Clip::transcript},
};

class InsertPaths : public ::testing::TestWithParam<InsertPath> {};

// Each row gets a fresh World, so hooks and timers from one path never reach another.
TEST_P(InsertPaths, FollowTheirStepsInOrder) {
    const InsertPath& path = GetParam();
    World t;
    path.beforeCapture(t);
    const FocusTarget target = t.capture();
    path.afterCapture(t);

    // Compares the optional result with a plain InjectionResult; a result that has not arrived
    // compares unequal.
    EXPECT_EQ(t.insert(path.text, target), path.result);
    EXPECT_EQ(t.log, path.calls);

    // fieldText holds every written field by name, so a row that expects a write checks that only
    // "field" got it, with that text.
    if (path.fieldText) {
        EXPECT_EQ(t.ax.fieldText, (std::map<std::string, std::string>{{"field", *path.fieldText}}));
    } else {
        EXPECT_TRUE(t.ax.fieldText.empty()) << "no field may receive the text";
    }
    // No row sets an application class, so any paste is the plain Control+V chord.
    const std::vector<Chord> controlV = {{Key::v, Modifier::control}};
    EXPECT_EQ(t.keys.sent, path.keystroke ? controlV : std::vector<Chord>{});

    const auto expectClipboard = [&](Clip clip) {
        EXPECT_EQ(t.pasteboard.items,
                  clip == Clip::previous ? previousClipboard() : onlyText(path.text));
    };
    expectClipboard(path.clipboardAtOnce);
    // The clipboard is checked right after insert and again after the restore delay; no timer may
    // be left pending after that.
    t.loop.advance(FocusInjector::clipboardRestoreDelay);
    expectClipboard(path.clipboardLater);
    EXPECT_EQ(t.loop.pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Insert, InsertPaths, ::testing::ValuesIn(insertPaths),
                         [](const auto& test) {
                             std::string name;
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so every other character of the row name is dropped.
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             for (char c : std::string(test.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

// ---- the chord a paste is made with

TEST(PasteChordSyntax, ReadsModifiersKeyAndSelection) {
    struct Case {
        const char* text;
        std::optional<PasteChord> chord;
    };
    // Modifier and key names are read without case, and "Control" counts as "Ctrl". Spaces and a
    // trailing CR LF are trimmed, and a trailing "primary" sets the selection flag. The text is
    // rejected when it is empty, has no key, repeats a modifier, uses an unknown modifier or key,
    // or ends in any other word.
    const Case cases[] = {
        {"Ctrl+V", PasteChord::standard()},
        {"ctrl+shift+v", PasteChord::terminal()},
        {" Shift+Insert  primary ", PasteChord{{Key::insert, Modifier::shift}, true}},
        {"Ctrl+V\r\n", PasteChord::standard()},
        {"Control+Alt+Y", PasteChord{{Key::y, Modifier::control | Modifier::alt}, false}},
        {"Insert", PasteChord{{Key::insert, {}}, false}},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+Ctrl+V", std::nullopt},
        {"Hyper+V", std::nullopt},
        {"Ctrl+F5", std::nullopt},
        {"Ctrl+V clipboard", std::nullopt},
        {"Ctrl+\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PasteChord::parse(c.text), c.chord);
    }
}

// One chord case: the application's class names, the focused element's role (if any), the chord
// expected, and whether the selection buffer is written too.
struct ChordCase {
    const char* name;
    std::vector<std::string> classes;
    std::optional<ElementRole> role;  // none: the application shows no field at all
    Chord sent;
    bool onSelection;
};

void PrintTo(const ChordCase& c, std::ostream* out) {
    *out << c.name;
}

class PasteChordFor : public ::testing::TestWithParam<ChordCase> {};

// The chord is chosen from the application's class names and the element's role, in the cases
// below.
TEST_P(PasteChordFor, ATerminalGetsTheChordItUnderstands) {
    const ChordCase& c = GetParam();
    World t;
    t.workspace.classes[appPid] = c.classes;
    // A field that is not settable forces a paste, so the chord chosen is the one sent.
    if (c.role) {
        // A terminal's screen shows what it received, echoed by the program in it.
        if (*c.role == ElementRole::terminal) {
            // A terminal gets a prompt that shows the paste, so the watch sees the transcript and
            // reports inserted.
            showsPastes(t);
            t.ax.readableText["field"] = "$ ";
        }
        t.ax.roles["field"] = {Status::success, *c.role};
        t.ax.settable["field"] = {Status::success, false};
    } else {
        // No element and no participation make a blind paste, which only a class the chord table
        // knows receives.
        t.ax.focus[appPid] = {Status::success, std::monostate{}};
        t.ax.participating[appPid] = Accessibility::Participation::none;
    }
    const FocusTarget target = t.capture();
    std::optional<InjectionResult> result;
    t.injector.insert(words, target, [&](InjectionResult r) { result = r; });
    t.loop.runUntilIdle();
    // One check interval past the settle delay gives the watch its first look at the field.
    t.loop.advance(FocusInjector::pasteSettleDelay + FocusInjector::pasteCheckInterval);
    EXPECT_EQ(result, InjectionResult::inserted());
    EXPECT_EQ(t.keys.sent, std::vector<Chord>{c.sent});
    EXPECT_EQ(t.pasteboard.string(), words);
    // Only a chord marked for the primary selection writes the transcript there as well as on the
    // clipboard.
    EXPECT_EQ(t.pasteboard.string(PasteboardBuffer::selection),
              c.onSelection ? std::optional(words) : std::nullopt);
}

// xterm matches by class and pastes from the selection. A terminal role gives Ctrl+Shift+V for an
// unknown class. Class names match without case, and an empty first class name does not stop the
// second from matching. An editor class gets Shift+Insert without the selection. Anything else
// gets Ctrl+V.
const ChordCase chordCases[] = {
    {"xterm by its class, from the primary selection",
     {"xterm", "XTerm"},
     std::nullopt,
     {Key::insert, Modifier::shift},
     true},
    {"VTE terminal by its role",
     {"sakura-like", "Unknown"},
     ElementRole::terminal,
     {Key::v, Modifier::control | Modifier::shift},
     false},
    {"kitty by its class without accessibility",
     {"kitty", "kitty"},
     std::nullopt,
     {Key::v, Modifier::control | Modifier::shift},
     false},
    {"class compared without case",
     {"", "XFCE4-Terminal"},
     ElementRole::editableText,
     {Key::v, Modifier::control | Modifier::shift},
     false},
    {"an editor that yanks, by its class",
     {"emacs", "Emacs"},
     ElementRole::other,
     {Key::insert, Modifier::shift},
     false},
    {"anything else: the usual chord",
     {"mousepad", "Mousepad"},
     ElementRole::editableText,
     {Key::v, Modifier::control},
     false},
};

INSTANTIATE_TEST_SUITE_P(Chords, PasteChordFor, ::testing::ValuesIn(chordCases),
                         [](const auto& test) {
                             std::string name;
                             for (char c : std::string(test.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

// The keys a dictation into the focused field in front sends with `chords`: a field that takes
// no written text, so it gets a paste.
std::vector<Chord> keysPastedWith(World& t, const PasteChords& chords) {
    // A second injector on the World's ports, with the given chord table; the World's own injector
    // stays unused.
    FocusInjector injector{t.loop, {t.ax, t.workspace, t.pasteboard, t.keys}, chords};
    // The field is not settable, so the insertion pastes and the chord it uses shows in keys.sent.
    t.ax.settable["field"] = {Status::success, false};
    auto target = injector.capture();
    EXPECT_TRUE(target);
    // A failed capture has already been recorded above; no keys are reported then.
    if (!target) return {};
    injector.insert(words, target.value(), [](InjectionResult) {});
    t.loop.runUntilIdle();
    t.loop.advance(FocusInjector::pasteSettleDelay);
    return t.keys.sent;
}

// set replaces a built-in entry (XTerm now gets the terminal chord) and adds new ones. find
// matches without case, leaves other built-in entries (uxterm) as they were, and returns nullopt
// for an unknown class.
TEST(PasteChordTable, AUsersEntryReplacesTheBuiltInOneAndAddsNewKinds) {
    PasteChords chords = PasteChords::builtIn();
    chords.set("XTerm", PasteChord::terminal());
    chords.set("my-editor", *PasteChord::parse("Ctrl+Y"));
    EXPECT_EQ(chords.find({"xterm", "XTerm"}), PasteChord::terminal());
    EXPECT_EQ(chords.find({"My-Editor"}), PasteChord::parse("Ctrl+Y"));
    EXPECT_EQ(chords.find({"uxterm"}), (PasteChord{{Key::insert, Modifier::shift}, true}));
    EXPECT_EQ(chords.find({"gedit", "Gedit"}), std::nullopt);

    World t;
    t.workspace.classes[appPid] = {"my-editor"};
    // The custom Ctrl+Y entry reaches the key port through a real insertion, not only through
    // find.
    EXPECT_EQ(keysPastedWith(t, chords), (std::vector<Chord>{{Key::y, Modifier::control}}));
}

// ---- windows the desktop names by their own id and application id (a Wayland compositor)

constexpr WindowId terminalWindow = 7;
// A window id other than the captured one, for the cases where the front window changes.
constexpr WindowId otherWindow = 8;
// The chord expected for a terminal that has no selection flag.
const Chord terminalChord{Key::v, Modifier::control | Modifier::shift};

// A terminal without accessibility in front, whose process the desktop does not tell.
struct WindowOnlyWorld : World {
    // No frontmost process, only a front window whose class is a known terminal, so the target
    // rests on the window alone.
    WindowOnlyWorld() {
        workspace.frontmost.reset();
        workspace.frontWindow = terminalWindow;
        workspace.windowClasses[terminalWindow] = {"foot"};
    }
};

// With no pid, the captured window identifies the target, and verifyApplication passes while that
// window stays in front.
TEST(WindowOnlyTarget, TheWindowStandsForTheApplicationAndGetsItsKindsChord) {
    WindowOnlyWorld t;
    auto captured = t.injector.capture();
    ASSERT_TRUE(captured) << "a named window is a target, not \"no application\"";
    const FocusTarget target = captured.value();
    // A window-only target keeps pid 0 and has no element.
    EXPECT_EQ(target.pid, 0);
    EXPECT_EQ(target.window, terminalWindow);
    EXPECT_FALSE(target.element);
    EXPECT_TRUE(t.injector.verifyApplication(target));

    EXPECT_EQ(t.insert(words, target), InjectionResult::inserted());
    EXPECT_EQ(t.keys.sent, std::vector<Chord>{terminalChord});
    // Nothing tells whether the terminal's screen shows the paste: the transcript stays on the
    // clipboard rather than the user's earlier copy coming back.
    t.loop.advance(FocusInjector::clipboardRestoreDelay);
    // Even after the restore delay the clipboard still holds the transcript, because no paste
    // watch could confirm the paste.
    EXPECT_EQ(t.pasteboard.string(), words);

    // With the front window gone as well, capture fails as it does with no application.
    t.workspace.frontWindow = noWindow;
    EXPECT_EQ(t.injector.capture().error(), AccessibilityError::noFocusedApplication())
        << "neither a process nor a window: nothing to dictate into";
}

// A native window of an application no table knows (a browser, say: its page may hold a password
// input) gets no blind paste, since nothing can tell whether it shows fields.
TEST(WindowOnlyTarget, AWindowOfNoKnownKindGetsACopyNotABlindPaste) {
    WindowOnlyWorld t;
    // The window's class is not in the chord table, so no blind paste is allowed and the
    // transcript is only copied.
    t.workspace.windowClasses[terminalWindow] = {"chromium"};
    const FocusTarget target = t.capture();
    EXPECT_EQ(t.insert(words, target),
              InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
    // Waiting past the settle delay again shows no keystroke was merely delayed.
    t.loop.advance(FocusInjector::pasteSettleDelay);
    EXPECT_TRUE(t.keys.sent.empty());
    EXPECT_EQ(t.pasteboard.string(), words);
}

TEST(WindowOnlyTarget, AnyOtherWindowInFrontGetsNothingAndTheTranscriptStaysCopied) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> frontmost;
        WindowId frontWindow;
    };
    // A different window, a window that belongs to a process, or no window at all each fail the
    // window check.
    const Case cases[] = {
        {"another window of no known process", std::nullopt, otherWindow},
        {"a window of a known process", otherPid, otherWindow},
        {"no window at all", std::nullopt, noWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOnlyWorld t;
        const FocusTarget target = t.capture();
        t.workspace.frontmost = c.frontmost;
        t.workspace.frontWindow = c.frontWindow;
        EXPECT_EQ(t.insert(words, target), focusChanged);
        EXPECT_TRUE(t.keys.sent.empty());
        // The transcript stays copied after the focusChanged outcome.
        EXPECT_EQ(t.pasteboard.string(), words);
    }
}

TEST(WindowOnlyTarget, TheWindowsApplicationIdFindsTheUsersChordAheadOfItsProcesss) {
    // A window's own application id counts for a known process too (a Qt terminal on
    // Wayland: no X class, a field that is not its terminal's role).
    PasteChords chords = PasteChords::builtIn();
    // The stored name differs in case from the window's id below, so matching must ignore case.
    chords.set("org.example.Term", *PasteChord::parse("Ctrl+Y"));
    // The process class is set to something unknown, so each chord must come from the window's own
    // application id.
    for (const auto& [appId, sent] :
         {std::pair{"org.example.term"s, Chord{Key::y, Modifier::control}},
          std::pair{"qterminal"s, terminalChord}, std::pair{"org.kde.konsole"s, terminalChord}}) {
        SCOPED_TRACE(appId);
        World t;
        // The front window is set together with the World's front process and focused field.
        t.workspace.frontWindow = terminalWindow;
        t.workspace.classes[appPid] = {"editor-by-its-process"};
        t.workspace.windowClasses[terminalWindow] = {appId};
        EXPECT_EQ(keysPastedWith(t, chords), std::vector<Chord>{sent});
    }
}

// ---- a paste that shows in the field, or provably does not

class WatchedPaste : public Insertion {
protected:
    // A field whose text can be read, that takes no direct write: it gets a paste.
    WatchedPaste() {
        // The field is not settable, so the insertion pastes, and its readable text gives the
        // watch something to compare.
        ax.settable["field"] = {Status::success, false};
        ax.readableText["field"] = "before";
    }
    // Holds the single outcome of start()'s insertion.
    std::optional<InjectionResult> result;
    // Captures, inserts and runs the loop up to the keystroke; later timing is left to each test.
    void start() {
        const FocusTarget target = capture();
        injector.insert(words, target, [this](InjectionResult r) {
            EXPECT_FALSE(result) << "the outcome is told once";
            result = std::move(r);
        });
        // Up to the keystroke.
        loop.runUntilIdle();
        loop.advance(FocusInjector::pasteSettleDelay);
    }
};

// The field text never changes: the verdict comes exactly at pasteCheckLimit and not before.
TEST_F(WatchedPaste, TextThatNeverChangesMeansThePasteDidNothingAndTheTranscriptStays) {
    start();
    loop.advance(FocusInjector::pasteCheckLimit - 1ms);
    EXPECT_FALSE(result) << "no outcome while the field may still take the paste";
    EXPECT_EQ(pasteboard.items, onlyText(words)) << "no restore before the text is seen";
    loop.advance(1ms);
    EXPECT_EQ(result, InjectionResult::copied(FocusInjector::pasteFailedMessage));
    loop.advance(1s);
    // A paste that failed does not bring back the old clipboard, so the transcript stays available
    // to paste by hand.
    EXPECT_EQ(pasteboard.items, onlyText(words)) << "the user's old clipboard is not put back";
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// The text appears at the keystroke, so the first check reports inserted.
TEST_F(WatchedPaste, TextThatChangesIsInsertedAtOnceAndTheClipboardComesBackOnTime) {
    keys.onSend = [this](const Chord&) { ax.readableText["field"] += words; };
    start();
    loop.advance(FocusInjector::pasteCheckInterval);
    EXPECT_EQ(result, InjectionResult::inserted());
    EXPECT_EQ(pasteboard.items, onlyText(words));
    // The restore fires once clipboardRestoreDelay has passed since the keystroke, not since the
    // check that saw the text.
    loop.advance(FocusInjector::clipboardRestoreDelay - FocusInjector::pasteCheckInterval);
    EXPECT_EQ(pasteboard.items, previousClipboard());
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// The transcript appears late, after 600 ms, when the restore delay has already gone by.
TEST_F(WatchedPaste, TextSeenLateStillCountsAndTheClipboardComesBackAtOnce) {
    start();
    loop.advance(600ms);
    EXPECT_FALSE(result);
    ax.readableText["field"] += words;
    loop.advance(FocusInjector::pasteCheckInterval);
    EXPECT_EQ(result, InjectionResult::inserted());
    loop.runUntilIdle();
    // A paste seen after the restore delay restores the clipboard at once, since the application
    // has read the transcript by then.
    EXPECT_EQ(pasteboard.items, previousClipboard()) << "the application has taken the data";
}

TEST_F(WatchedPaste, AFieldThatStopsAnsweringIsUncheckedAndKeepsTheTranscriptOnTheClipboard) {
    // A busy application may take the paste late (after a restore would have run, pasting the
    // user's earlier clipboard) or never.
    keys.onSend = [this](const Chord&) { ax.readableText.clear(); };
    start();
    loop.advance(FocusInjector::pasteCheckInterval);
    // A field that can no longer be read yields unchecked, not failed, and the restore is dropped.
    EXPECT_EQ(result, InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
    loop.advance(FocusInjector::clipboardRestoreDelay);
    EXPECT_EQ(pasteboard.items, onlyText(words));
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// A terminal's screen that stays as it was (a program reading a password prints nothing) proves
// neither way: the user is told it could not be checked, and the transcript stays.
TEST_F(WatchedPaste, ATerminalThatShowsNothingIsUncheckedNotFailed) {
    // A terminal role, so the chord is Ctrl+Shift+V and an unchanged screen is treated as
    // unchecked, not failed.
    ax.roles["field"] = {Status::success, ElementRole::terminal};
    start();
    loop.advance(FocusInjector::pasteCheckLimit);
    EXPECT_EQ(keys.sent, (std::vector<Chord>{{Key::v, Modifier::control | Modifier::shift}}));
    EXPECT_EQ(result, InjectionResult::copied(FocusInjector::uncheckedFieldMessage));
    loop.advance(1s);
    EXPECT_EQ(pasteboard.items, onlyText(words));
}

// Text that changes for another reason (a composer adding its signature) is not the paste.
TEST_F(WatchedPaste, OnlyTheTranscriptItselfCounts) {
    // The field changes after the keystroke, but never with the transcript.
    keys.onSend = [this](const Chord&) { ax.readableText["field"] += "\n-- \nsignature"; };
    start();
    loop.advance(FocusInjector::pasteCheckLimit);
    // A change that does not contain the transcript counts as no change: pasteFailed at the limit.
    EXPECT_EQ(result, InjectionResult::copied(FocusInjector::pasteFailedMessage));
    EXPECT_EQ(pasteboard.items, onlyText(words));
}

// ---- the clipboard restore

// The earlier clipboard comes back after a paste that was seen to arrive.
class Restore : public Insertion {
protected:
    // Every restore test pastes into a field that shows what it gets, so each paste is seen to
    // arrive.
    Restore() { showsPastes(*this); }
    // The ASSERTs here end only this helper; tests that call it go on unless they check for
    // failures.
    void paste() {
        const FocusTarget target = capture();
        std::optional<InjectionResult> result;
        injector.insert("transcript", target, [&](InjectionResult r) { result = r; });
        loop.runUntilIdle();
        loop.advance(FocusInjector::pasteSettleDelay + FocusInjector::pasteCheckInterval);
        ASSERT_EQ(result, InjectionResult::inserted());
        ASSERT_EQ(pasteboard.items, onlyText("transcript"));
    }
};

// The injector is destroyed right after the outcome, and the restore timer still runs on the loop.
TEST_F(Restore, WaitsAQuarterSecondOnTheLoopsClockAndOutlivesTheInjector) {
    std::optional<FocusInjector> shortLived(std::in_place, loop,
                                            InsertionPorts{ax, workspace, pasteboard, keys});
    auto target = shortLived->capture();
    ASSERT_TRUE(target);
    std::optional<InjectionResult> result;
    shortLived->insert("transcript", target.value(), [&](InjectionResult r) { result = r; });
    loop.runUntilIdle();
    loop.advance(FocusInjector::pasteSettleDelay + FocusInjector::pasteCheckInterval);
    ASSERT_EQ(result, InjectionResult::inserted());
    shortLived.reset();

    // The keystroke was one check interval ago; together with these 249 ms, the clipboard is still
    // the transcript at 249 ms after the keystroke and is restored at exactly 250 ms.
    loop.advance(249ms - FocusInjector::pasteCheckInterval);
    EXPECT_EQ(pasteboard.items, onlyText("transcript"));
    loop.advance(1ms);
    EXPECT_EQ(pasteboard.items, previousClipboard());
}

// Another program writes at 100 ms after the check. The restore at 250 ms sees that and leaves the
// newer content, and no timer is left.
TEST_F(Restore, ACopyByAnotherProgramInTheMeantimeStays) {
    paste();
    loop.advance(100ms);
    pasteboard.writeFromOutside(onlyText("theirs"));
    loop.advance(150ms);
    EXPECT_EQ(pasteboard.items, onlyText("theirs"));
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// A clipboard that was empty before the paste is emptied again, not left holding the transcript.
TEST_F(Restore, AnEmptyClipboardIsEmptyAgain) {
    pasteboard.writeFromOutside({});
    paste();
    loop.advance(FocusInjector::clipboardRestoreDelay);
    EXPECT_TRUE(pasteboard.items.empty());
}

// A type whose data cannot be read is dropped from its item, the other types keep their order, and
// an item left with only an empty string is dropped.
TEST_F(Restore, BringsBackEveryReadableTypeOfEveryItemInOrder) {
    pasteboard.writeFromOutside({
        {{{"image/png", "\x89PNG\r\n\x1a\n\x00\x00"s},
          {"application/x-gone", std::nullopt},
          {"text/plain", "z\xc3\xa9ro"s}}},
        {{{"text/html", "<i>2</i>"s}, {"text/plain", "2"s}}},
        {{{"text/plain", ""s}}},
    });
    paste();
    loop.advance(FocusInjector::clipboardRestoreDelay);
    // The last item had nothing to paste: it does not come back.
    const std::vector<SimPasteboardItem> expected = {
        {{{"image/png", "\x89PNG\r\n\x1a\n\x00\x00"s}, {"text/plain", "z\xc3\xa9ro"s}}},
        {{{"text/html", "<i>2</i>"s}, {"text/plain", "2"s}}},
    };
    EXPECT_EQ(pasteboard.items, expected);
}

// An owner that takes its time or never answers holds the paste only as long as the budget,
// on the loop (nothing waits), and what it has not handed over by then is left out.
TEST_F(Restore, TheSnapshotHasOneBudgetForTheWholeClipboard) {
    struct Case {
        const char* name;
        std::optional<Clock::duration> ownerDelay;
        std::vector<SimPasteboardItem> restored;
    };
    // A zero delay answers at once. A 200 ms delay per request fits the list and the plain text
    // inside the budget but not the HTML. An owner that never answers leaves nothing to restore.
    const Case cases[] = {
        {"answers at once", Clock::duration::zero(), previousClipboard()},
        // The list at 200 ms, the plain text at 400 ms, the HTML would come at 600 ms.
        {"answers each request after 200 ms", 200ms, onlyText("before")},
        {"never answers", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        showsPastes(t);
        // Delays each answer of the clipboard's owner, or holds it forever when unset.
        t.pasteboard.ownerDelay = c.ownerDelay;
        const FocusTarget target = t.capture();
        std::optional<InjectionResult> result;
        const auto asked = t.loop.now();
        t.injector.insert("transcript", target, [&](InjectionResult r) { result = r; });
        t.loop.runUntilIdle();
        // Only an owner that answers at once lets the keystroke follow without waiting for the
        // budget; otherwise the snapshot takes the whole budget.
        const auto budget = c.ownerDelay == Clock::duration::zero()
                                ? Clock::duration::zero()
                                : FocusInjector::clipboardSnapshotBudget;
        if (budget > Clock::duration::zero()) {
            EXPECT_FALSE(result) << "the keystroke waits for the snapshot";
            t.loop.advance(budget - 1ms);
            EXPECT_FALSE(result);
            t.loop.advance(1ms);
        }
        EXPECT_TRUE(t.keys.sent.empty()) << "the clipboard settles first";
        t.loop.advance(FocusInjector::pasteSettleDelay);
        // The keystroke comes exactly at budget plus settle delay after insert, so the wait is
        // measured on the loop's clock.
        EXPECT_EQ(t.loop.now() - asked, budget + FocusInjector::pasteSettleDelay);
        EXPECT_EQ(t.keys.sent.size(), 1u);
        t.loop.advance(FocusInjector::pasteCheckInterval);
        ASSERT_EQ(result, InjectionResult::inserted());
        t.loop.advance(FocusInjector::clipboardRestoreDelay);
        EXPECT_EQ(t.pasteboard.items, c.restored);
    }
}

// A chord that pastes from the selection writes the selection too: both buffers come back,
// each by its own change count.
TEST_F(Restore, EachBufferThePasteWroteComesBackByItsOwnCount) {
    const std::vector<SimPasteboardItem> selected = onlyText("the user's selection");
    for (const bool userCopiesMeanwhile : {false, true}) {
        SCOPED_TRACE(userCopiesMeanwhile ? "the user copies meanwhile" : "nobody writes");
        World t;
        t.workspace.classes[appPid] = {"xterm", "XTerm"};
        showsPastes(t);
        // Selection content written before capture, so restoring the selection can be checked on
        // its own.
        t.pasteboard.writeFromOutside(selected, PasteboardBuffer::selection);
        const FocusTarget target = t.capture();
        std::optional<InjectionResult> result;
        t.injector.insert(words, target, [&](InjectionResult r) { result = r; });
        t.loop.runUntilIdle();
        t.loop.advance(FocusInjector::pasteSettleDelay + FocusInjector::pasteCheckInterval);
        ASSERT_EQ(result, InjectionResult::inserted());
        ASSERT_EQ(t.keys.sent.size(), 1u);
        EXPECT_EQ(t.pasteboard.string(PasteboardBuffer::selection), words);
        // Writing only the clipboard leaves the selection's change count alone, so the selection
        // is restored while the clipboard keeps the newer copy.
        if (userCopiesMeanwhile) t.pasteboard.writeFromOutside(onlyText("copied meanwhile"));
        t.loop.advance(FocusInjector::clipboardRestoreDelay);
        EXPECT_EQ(t.pasteboard.selectionItems, selected);
        EXPECT_EQ(t.pasteboard.items,
                  userCopiesMeanwhile ? onlyText("copied meanwhile") : previousClipboard());
    }
}

// Two windows of one application (a browser's, a terminal server's) can swap while the
// clipboard is being copied out: the keystroke would land in the other window.
TEST_F(Restore, TheCapturedWindowIsCheckedRightBeforeTheKeystroke) {
    constexpr WindowId captured = 7;
    constexpr WindowId sibling = 8;
    // No element and no participation make a blind paste, which is the path that sends a keystroke
    // without a field check.
    ax.focus[appPid] = {Status::success, std::monostate{}};
    ax.participating[appPid] = Accessibility::Participation::none;
    workspace.frontWindow = captured;
    // Slows the snapshot, so the window swap below happens before the keystroke.
    pasteboard.ownerDelay = 100ms;
    const FocusTarget target = capture();
    EXPECT_EQ(target.window, captured);
    std::optional<InjectionResult> result;
    injector.insert(words, target, [&](InjectionResult r) { result = r; });
    loop.runUntilIdle();
    workspace.frontWindow = sibling;  // the user clicked the application's other window
    // The window check right before the keystroke sees the other window and stops with
    // focusChanged.
    loop.advance(FocusInjector::clipboardSnapshotBudget + FocusInjector::pasteSettleDelay);
    EXPECT_EQ(result, focusChanged);
    EXPECT_TRUE(keys.sent.empty());
    EXPECT_EQ(pasteboard.string(), words);
    // Activation names the captured window, so the application is brought forward with that window
    // and not just its top one.
    EXPECT_NE(std::find(log.begin(), log.end(), "ws.activate 100 window 7"), log.end())
        << "the captured window, not the application's uppermost, is brought forward";
}

TEST(ClipboardRestoreRule, RestoresExactlyWhenNobodyWroteSince) {
    // The first argument is the change count now and the second the count after the paste wrote;
    // only equal counts restore, whether the difference is upward, downward or the counts are
    // negative.
    EXPECT_TRUE(FocusInjector::shouldRestoreClipboard(7, 7));
    EXPECT_FALSE(FocusInjector::shouldRestoreClipboard(8, 7));
    EXPECT_FALSE(FocusInjector::shouldRestoreClipboard(6, 7));
    EXPECT_TRUE(FocusInjector::shouldRestoreClipboard(-3, -3));
}

// ---- the input method, for a browser whose page fields accessibility cannot show

// Answers each commit through the loop with the outcome it was given; `duringCommit` is what
// happens on the desktop meanwhile.
struct SimInputMethod final : InputMethod {
    // Records each commit and posts its answer to the loop, so the outcome arrives only when the
    // loop runs.
    explicit SimInputMethod(MainLoop& mainLoop) : loop(mainLoop) {}
    void commit(const std::string& text, Done done) override {
        committed.push_back(text);
        loop.post([this, done = std::move(done)] {
            // The desktop change runs before done, so the injector sees it when it checks after
            // the commit.
            if (duringCommit) duringCommit();
            done(outcome);
        });
    }
    MainLoop& loop;
    Outcome outcome = Outcome::committed;
    std::function<void()> duringCommit;
    std::vector<std::string> committed;
};

struct InputMethodWorld : World {
    // A success with no element: the application shows no field, and each case sets its own
    // participation.
    InputMethodWorld() { ax.focus[appPid] = {Status::success, std::monostate{}}; }
    SimInputMethod inputMethod{loop};
    // A second injector given the input method as a fifth port; the World's own injector has none.
    FocusInjector typing{loop, {ax, workspace, pasteboard, keys, &inputMethod}};

    // Only runUntilIdle: the input-method path waits on posted callbacks, not on timers.
    std::optional<InjectionResult> insertTyping(const FocusTarget& target) {
        std::optional<InjectionResult> result;
        typing.insert(words, target, [&result](InjectionResult r) { result = std::move(r); });
        loop.runUntilIdle();
        return result;
    }
};

TEST(InputMethodInsertion, OnlyAPageTheApplicationHidesIsTypedIntoAndTheClipboardKeepsIt) {
    using Outcome = InputMethod::Outcome;
    struct Case {
        const char* name;
        Accessibility::Participation participation;
        Outcome outcome;
        bool focusMovesMeanwhile;
        bool typed;
        InjectionResult result;
    };
    // Only a page-hidden application is typed into. A committed text still reports copied with the
    // input-method message, a declared password field reports secureField, a missing input method
    // falls back to hiddenPage, and a focus change during the commit reports focusChanged.
    const Case cases[] = {
        {"page hidden: typed", Accessibility::Participation::pageHidden, Outcome::committed, false,
         true, InjectionResult::copied(FocusInjector::inputMethodMessage)},
        {"page hidden, a password field declared", Accessibility::Participation::pageHidden,
         Outcome::secureField, false, true, secureField},
        {"page hidden, no input method running", Accessibility::Participation::pageHidden,
         Outcome::unavailable, false, true, hiddenPage},
        {"page hidden, another application in front by the commit",
         Accessibility::Participation::pageHidden, Outcome::committed, true, true, focusChanged},
        {"an exposed application without a field: never typed into",
         Accessibility::Participation::exposed, Outcome::committed, false, false, unchecked},
        {"a hidden tree: never typed into", Accessibility::Participation::hidden,
         Outcome::committed, false, false, unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputMethodWorld t;
        t.ax.participating[appPid] = c.participation;
        t.inputMethod.outcome = c.outcome;
        if (c.focusMovesMeanwhile) {
            t.inputMethod.duringCommit = [&t] { t.workspace.frontmost = otherPid; };
        }
        const auto target = t.capture();
        EXPECT_EQ(t.insertTyping(target), c.result);
        EXPECT_EQ(t.inputMethod.committed, c.typed ? Calls{words} : Calls{});
        // No case sends a keystroke, whatever the input method answered.
        EXPECT_TRUE(t.keys.sent.empty()) << "no keystroke into a field nobody can check";
        t.loop.advance(1s);
        // In every case the transcript is still the only clipboard content a second later.
        EXPECT_EQ(t.pasteboard.items, onlyText(words)) << "the transcript stays on the clipboard";
    }
}

TEST_F(Insertion, CopyLeavesTheTextAsTheOnlyContent) {
    // copy writes without any application or field checks, leaving the text as the clipboard's
    // only item.
    injector.copy("only this");
    EXPECT_EQ(pasteboard.items, onlyText("only this"));
    EXPECT_EQ(log, copyCalls);
}

// ---- wired into the dictation controller

TEST(InsertionInController, ATranscriptReachesTheCapturedFieldOrTheClipboard) {
    // The platform simulator supplies the loop and the other controller dependencies; the
    // insertion ports are built here, so their calls go to this test's log.
    sim::SimPlatform platform;
    sim::CallLog log;
    SimAccessibility ax{log, platform.loop};
    sim::SimWorkspace workspace{log};
    sim::SimPasteboard pasteboard{log, platform.loop};
    sim::SimKeyEvents keys{log};
    workspace.frontmost = appPid;
    workspace.running = {appPid};
    ax.focus[appPid] = SimAccessibility::elementRead("field");
    FocusInjector injector{platform.loop, {ax, workspace, pasteboard, keys}};

    AppEnvironment base = platform.environment();
    // Copies the platform's environment and swaps in the real injector, so the controller inserts
    // through the simulated ports.
    auto delegate = AppDelegate::create(
        AppEnvironment{base.loop, base.application, base.statusItem, base.microphone, base.recorder,
                       base.settings, injector, base.transcriber, base.makeHUD,
                       base.makeSettingsWindow, base.temporaryDirectory, base.keptRecordings});
    delegate->applicationDidFinishLaunching();

    // One dictation: a click starts recording, a second click stops it, the newest transcriber
    // call is answered, and the clock moves past the paste-settle delay.
    const auto dictate = [&](const std::string& transcript) {
        platform.statusItem.action(ClickKind::leftMouseUp);
        platform.loop.runUntilIdle();
        ASSERT_EQ(delegate->phase(), DictationPhase::recording);
        platform.statusItem.action(ClickKind::leftMouseUp);
        // The transcriber's calls grow with each dictation, so the last one is the call made by
        // this click.
        platform.transcriber.complete(platform.transcriber.calls.size() - 1, transcript);
        platform.loop.runUntilIdle();
        platform.loop.advance(FocusInjector::pasteSettleDelay);
    };

    dictate("hello world");
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(ax.fieldText["field"], "hello world");

    // Waiting the controller's reset delay lets the next dictation start from a fresh phase.
    platform.loop.advance(AppDelegate::resetDelay);
    // A secure role ends in the error phase with the secure-field message, the transcript on the
    // clipboard and the field's text unchanged.
    ax.roles["field"] = {Status::success, ElementRole::secureText};
    dictate("secret");
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(), FocusInjector::secureFieldMessage);
    EXPECT_EQ(pasteboard.string(), "secret");
    EXPECT_EQ(ax.fieldText["field"], "hello world");

    // A paste the field provably ignored: the outcome comes once the watch gives up.
    platform.loop.advance(AppDelegate::resetDelay);
    ax.roles["field"] = {Status::success, ElementRole::editableText};
    ax.settable["field"] = {Status::success, false};
    ax.readableText["field"] = "hello world";
    dictate("ignored");
    // The paste watch is still running, so the controller has not finished yet.
    EXPECT_EQ(delegate->phase(), DictationPhase::transcribing);
    // At the check limit the watch gives up and the controller shows pasteFailed with the
    // transcript still copied.
    platform.loop.advance(FocusInjector::pasteCheckLimit);
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(), FocusInjector::pasteFailedMessage);
    EXPECT_EQ(pasteboard.string(), "ignored");

    platform.loop.advance(AppDelegate::resetDelay);
    // With auto-insert turned off the controller only copies and finishes in the done phase.
    platform.settings.autoInsertValue = false;
    dictate("copied only");
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(pasteboard.items, onlyText("copied only"));
}

}  // namespace
}  // namespace plim
