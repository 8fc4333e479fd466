#include <gtest/gtest.h>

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

constexpr std::int32_t appPid = 100;
constexpr std::int32_t otherPid = 200;

Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the user had copied before: two items, several types, binary data with NULs.
std::vector<SimPasteboardItem> previousClipboard() {
    return {
        {{{"text/plain", "before"s},
          {"text/html", "<b>before</b>"s},
          {"application/x-plim-test", "\x00\xff\x01\x00\x7f"s}}},
        {{{"text/uri-list", "file:///tmp/a%20b"s}}},
    };
}

std::vector<SimPasteboardItem> onlyText(const std::string& text) {
    return {{{{"text/plain", text}}}};
}

// A target application with a focused field, the user's earlier clipboard, and the injector.
struct World {
    World() {
        workspace.frontmost = appPid;
        workspace.running = {appPid, otherPid};
        ax.focus[appPid] = SimAccessibility::elementRead("field");
        pasteboard.writeFromOutside(previousClipboard());
    }

    FocusTarget capture() {
        auto target = injector.capture();
        EXPECT_TRUE(target.ok());
        log.clear();
        return target ? target.value() : FocusTarget{};
    }

    sim::CallLog log;
    sim::SimMainLoop loop;
    SimAccessibility ax{log};
    sim::SimWorkspace workspace{log};
    sim::SimPasteboard pasteboard{log};
    sim::SimKeyEvents keys{log};
    FocusInjector injector{loop, {ax, workspace, pasteboard, keys}};
};

class Insertion : public ::testing::Test, public World {};

// ---- capture and verification

TEST_F(Insertion, TrustIsAskedWithThePromptAndCaptureAsksWithout) {
    for (bool trusted : {true, false}) {
        ax.trusted = trusted;
        log.clear();
        EXPECT_EQ(injector.requestAccessibilityTrust(), trusted);
        EXPECT_EQ(log, Calls{"ax.isProcessTrustedWithPrompt"});
    }
    log.clear();
    auto target = injector.capture();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), AccessibilityError::notTrusted);
    EXPECT_EQ(log, Calls{"ax.isProcessTrusted"}) << "the workspace is not consulted";
}

TEST_F(Insertion, CaptureWithoutAFrontmostApplicationFails) {
    workspace.frontmost.reset();
    auto target = injector.capture();
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), AccessibilityError::noFocusedApplication);
    EXPECT_EQ(describe(target.error()), "No target application is active.");
}

TEST_F(Insertion, CaptureKeepsTheFocusedElementOnlyWhenTheReadYieldsOne) {
    struct Case {
        const char* name;
        AccessibilityRead read;
        std::string element;
    };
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
        EXPECT_EQ(sim::nameOf(target.value().element), c.element);
        EXPECT_EQ(log, (Calls{"ax.isProcessTrusted", "ws.frontmost", "ax.applicationElement 100",
                              "ax.focusedElement app:100"}));
    }
}

TEST_F(Insertion, VerifyComparesElementsByIdentityNotByReference) {
    const FocusTarget target = capture();
    // The field read again is a new handle to the same element.
    auto again = ax.focusedElement(target.application);
    ASSERT_NE(std::get<AccessibilityElement>(again.value).get(), target.element.get());
    EXPECT_TRUE(injector.verifyApplication(target));
    EXPECT_TRUE(injector.verify(target));

    ax.focus[appPid] = SimAccessibility::elementRead("search");
    EXPECT_TRUE(injector.verifyApplication(target)) << "same application, other field";
    EXPECT_FALSE(injector.verify(target));

    ax.focus[appPid] = {Status::cannotComplete, std::monostate{}};
    EXPECT_FALSE(injector.verify(target)) << "a read that fails is no proof";

    ax.focus[appPid] = SimAccessibility::elementRead("field");
    workspace.frontmost = otherPid;
    EXPECT_FALSE(injector.verifyApplication(target));
    EXPECT_FALSE(injector.verify(target));

    workspace.frontmost = appPid;
    workspace.running.erase(appPid);
    EXPECT_FALSE(injector.verifyApplication(target)) << "quit, its pid still reported in front";
}

TEST_F(Insertion, ATargetWithoutElementNeverVerifies) {
    ax.focus[appPid] = {Status::success, std::monostate{}};
    const FocusTarget target = capture();
    ax.focus[appPid] = SimAccessibility::elementRead("field");
    EXPECT_TRUE(injector.verifyApplication(target));
    EXPECT_FALSE(injector.verify(target));
}

TEST_F(Insertion, OnlyAnExactSecureSubroleMarksASecureField) {
    struct Case {
        const char* name;
        AccessibilityRead read;
        bool secure;
    };
    const auto element = std::get<AccessibilityElement>(SimAccessibility::elementRead("f").value);
    const Case cases[] = {
        {"secure subrole", {Status::success, std::string("AXSecureTextField")}, true},
        {"other case", {Status::success, std::string("axsecuretextfield")}, false},
        {"plain field", {Status::success, std::string("AXTextField")}, false},
        {"read fails", {Status::failure, std::string("AXSecureTextField")}, false},
        {"no value", {Status::success, std::monostate{}}, false},
        {"not a string", {Status::success, element}, false},
        {"another kind", {Status::success, OtherAccessibilityValue{}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ax.subroles["f"] = c.read;
        EXPECT_EQ(injector.isSecureTextField(element), c.secure);
    }
}

// ---- the paths of insert

enum class Clip { previous, transcript };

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

void PrintTo(const InsertPath& path, std::ostream* out) {
    *out << path.name;
}

const Calls verifyApp = {"ws.frontmost", "ws.isRunning 100"};
const Calls copyCalls = {"pb.clearContents", "pb.setString"};
const Calls secureCheck = {"ax.subrole field"};
const Calls activate = {"ws.isRunning 100", "ws.activate 100"};
const Calls focusApp = {"ax.setFocused app:100 true"};
const Calls verifyField = verifyApp + Calls{"ax.focusedElement app:100", "ax.isEqual"};
const Calls settableQuery = {"ax.isSelectedTextSettable field"};
const Calls setText = {"ax.setSelectedText field"};
const Calls pasteUntilCheck =
    Calls{"pb.pasteboardItems"} + activate + copyCalls + Calls{"pb.changeCount"};
const Calls keystroke = {"keys.createSource 1", "keys.createEvent down", "keys.createEvent up",
                         "keys.setFlags down",  "keys.setFlags up",      "keys.post down",
                         "keys.post up"};
const Calls directPath = verifyApp + secureCheck + activate + focusApp + verifyField;
const Calls pastePath = pasteUntilCheck + verifyApp + keystroke;

const auto nothing = [](World&) {};
const auto noFocusedElement = [](World& t) {
    t.ax.focus[appPid] = {Status::failure, std::monostate{}};
};
const auto focusChanged = InjectionResult::copied(FocusInjector::focusChangedMessage);
const auto secureField = InjectionResult::copied(FocusInjector::secureFieldMessage);
const auto pasteFailed = InjectionResult::copied(FocusInjector::pasteFailedMessage);
const auto inserted = InjectionResult::inserted();
const std::string words = "dictated words";

const InsertPath insertPaths[] = {
    {"application quit", nothing,
     [](World& t) {
         t.workspace.running.erase(appPid);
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
    {"no focused element: pasted into the application", noFocusedElement, nothing, words, inserted,
     verifyApp + pastePath, std::nullopt, true, Clip::transcript, Clip::previous},
    {"secure field", nothing,
     [](World& t) {
         t.ax.subroles["field"] = {Status::success, std::string("AXSecureTextField")};
     },
     words, secureField, verifyApp + secureCheck + copyCalls, std::nullopt, false, Clip::transcript,
     Clip::transcript},
    {"another field has focus after activation", nothing,
     [](World& t) {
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
         t.ax.settable["field"] = {Status::success, false};
     },
     words, inserted, directPath + settableQuery + pastePath, std::nullopt, true, Clip::transcript,
     Clip::previous},
    {"settable query fails: pasted", nothing,
     [](World& t) {
         t.ax.settable["field"] = {Status::cannotComplete, true};
     },
     words, inserted, directPath + settableQuery + pastePath, std::nullopt, true, Clip::transcript,
     Clip::previous},
    {"set fails: pasted", nothing,
     [](World& t) { t.ax.failingSets["field"] = Status::attributeUnsupported; }, words, inserted,
     directPath + settableQuery + setText + pastePath, std::nullopt, true, Clip::transcript,
     Clip::previous},
    {"focus lost after activation for the paste", noFocusedElement,
     [](World& t) {
         t.workspace.onActivate = [&t](std::int32_t) { t.workspace.frontmost = otherPid; };
     },
     words, focusChanged, verifyApp + pasteUntilCheck + Calls{"ws.frontmost"}, std::nullopt, false,
     Clip::transcript, Clip::transcript},
    {"event source cannot be made", noFocusedElement, [](World& t) { t.keys.sourceFails = true; },
     words, pasteFailed, verifyApp + pasteUntilCheck + verifyApp + Calls{"keys.createSource 1"},
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"key-down event cannot be made", noFocusedElement,
     [](World& t) { t.keys.keyDownFails = true; }, words, pasteFailed,
     verifyApp + pasteUntilCheck + verifyApp +
         Calls{"keys.createSource 1", "keys.createEvent down"},
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"key-up event cannot be made", noFocusedElement, [](World& t) { t.keys.keyUpFails = true; },
     words, pasteFailed,
     verifyApp + pasteUntilCheck + verifyApp +
         Calls{"keys.createSource 1", "keys.createEvent down", "keys.createEvent up"},
     std::nullopt, false, Clip::transcript, Clip::transcript},
    {"empty transcript pasted", noFocusedElement, nothing, "", inserted, verifyApp + pastePath,
     std::nullopt, true, Clip::transcript, Clip::previous},
};

class InsertPaths : public ::testing::TestWithParam<InsertPath> {};

TEST_P(InsertPaths, FollowTheirStepsInOrder) {
    const InsertPath& path = GetParam();
    World t;
    path.beforeCapture(t);
    const FocusTarget target = t.capture();
    path.afterCapture(t);

    EXPECT_EQ(t.injector.insert(path.text, target), path.result);
    EXPECT_EQ(t.log, path.calls);

    if (path.fieldText) {
        EXPECT_EQ(t.ax.fieldText, (std::map<std::string, std::string>{{"field", *path.fieldText}}));
    } else {
        EXPECT_TRUE(t.ax.fieldText.empty()) << "no field may receive the text";
    }
    using Posted = sim::SimKeyEvents::Posted;
    const std::vector<Posted> controlV = {
        {KeyEvents::keyCodeV, true, KeyEvents::commandFlag, KeyEvents::Tap::hid},
        {KeyEvents::keyCodeV, false, KeyEvents::commandFlag, KeyEvents::Tap::hid}};
    EXPECT_EQ(t.keys.posted, path.keystroke ? controlV : std::vector<Posted>{});
    EXPECT_EQ(t.keys.alive, 0) << "key events and their source are released";

    const auto expectClipboard = [&](Clip clip) {
        EXPECT_EQ(t.pasteboard.items,
                  clip == Clip::previous ? previousClipboard() : onlyText(path.text));
    };
    expectClipboard(path.clipboardAtOnce);
    t.loop.advance(FocusInjector::clipboardRestoreDelay);
    expectClipboard(path.clipboardLater);
    EXPECT_EQ(t.loop.pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Insert, InsertPaths, ::testing::ValuesIn(insertPaths),
                         [](const auto& test) {
                             std::string name;
                             for (char c : std::string(test.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

// ---- the clipboard restore

class Restore : public Insertion {
protected:
    // A paste into an application that reported no focused field.
    void paste() {
        ax.focus[appPid] = {Status::success, std::monostate{}};
        const FocusTarget target = capture();
        ASSERT_EQ(injector.insert("transcript", target), InjectionResult::inserted());
        ASSERT_EQ(pasteboard.items, onlyText("transcript"));
    }
};

TEST_F(Restore, WaitsAQuarterSecondOnTheLoopsClockAndOutlivesTheInjector) {
    std::optional<FocusInjector> shortLived(std::in_place, loop,
                                            InsertionPorts{ax, workspace, pasteboard, keys});
    ax.focus[appPid] = {Status::success, std::monostate{}};
    auto target = shortLived->capture();
    ASSERT_TRUE(target);
    ASSERT_EQ(shortLived->insert("transcript", target.value()), InjectionResult::inserted());
    shortLived.reset();

    loop.advance(249ms);
    EXPECT_EQ(pasteboard.items, onlyText("transcript"));
    loop.advance(1ms);
    EXPECT_EQ(pasteboard.items, previousClipboard());
}

TEST_F(Restore, ACopyByAnotherProgramInTheMeantimeStays) {
    paste();
    loop.advance(100ms);
    pasteboard.writeFromOutside(onlyText("theirs"));
    loop.advance(150ms);
    EXPECT_EQ(pasteboard.items, onlyText("theirs"));
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(Restore, AnEmptyClipboardIsEmptyAgain) {
    pasteboard.writeFromOutside({});
    paste();
    loop.advance(FocusInjector::clipboardRestoreDelay);
    EXPECT_TRUE(pasteboard.items.empty());
}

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

TEST(ClipboardRestoreRule, RestoresExactlyWhenNobodyWroteSince) {
    EXPECT_TRUE(FocusInjector::shouldRestoreClipboard(7, 7));
    EXPECT_FALSE(FocusInjector::shouldRestoreClipboard(8, 7));
    EXPECT_FALSE(FocusInjector::shouldRestoreClipboard(6, 7));
    EXPECT_TRUE(FocusInjector::shouldRestoreClipboard(-3, -3));
}

TEST_F(Insertion, CopyLeavesTheTextAsTheOnlyContent) {
    injector.copy("only this");
    EXPECT_EQ(pasteboard.items, onlyText("only this"));
    EXPECT_EQ(log, copyCalls);
}

// ---- wired into the dictation controller

TEST(InsertionInController, ATranscriptReachesTheCapturedFieldOrTheClipboard) {
    sim::SimPlatform platform;
    sim::CallLog log;
    SimAccessibility ax{log};
    sim::SimWorkspace workspace{log};
    sim::SimPasteboard pasteboard{log};
    sim::SimKeyEvents keys{log};
    workspace.frontmost = appPid;
    workspace.running = {appPid};
    ax.focus[appPid] = SimAccessibility::elementRead("field");
    FocusInjector injector{platform.loop, {ax, workspace, pasteboard, keys}};

    AppEnvironment base = platform.environment();
    auto delegate = AppDelegate::create(
        AppEnvironment{base.loop, base.application, base.statusItem, base.microphone, base.recorder,
                       base.settings, injector, base.transcriber, base.makeHUD,
                       base.makeSettingsWindow, base.temporaryDirectory, base.keptRecordings});
    delegate->applicationDidFinishLaunching();

    const auto dictate = [&](const std::string& transcript) {
        platform.statusItem.action();
        platform.loop.runUntilIdle();
        ASSERT_EQ(delegate->phase(), DictationPhase::recording);
        platform.statusItem.action();
        platform.transcriber.complete(platform.transcriber.calls.size() - 1, transcript);
        platform.loop.runUntilIdle();
    };

    dictate("hello world");
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(ax.fieldText["field"], "hello world");

    platform.loop.advance(AppDelegate::resetDelay);
    ax.subroles["field"] = {Status::success, std::string("AXSecureTextField")};
    dictate("secret");
    EXPECT_EQ(delegate->phase(), DictationPhase::error);
    EXPECT_EQ(delegate->message(), FocusInjector::secureFieldMessage);
    EXPECT_EQ(pasteboard.string(), "secret");
    EXPECT_EQ(ax.fieldText["field"], "hello world");

    platform.loop.advance(AppDelegate::resetDelay);
    platform.settings.autoInsertValue = false;
    dictate("copied only");
    EXPECT_EQ(delegate->phase(), DictationPhase::done);
    EXPECT_EQ(pasteboard.items, onlyText("copied only"));
}

}  // namespace
}  // namespace plim
