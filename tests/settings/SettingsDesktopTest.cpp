// The settings window on a real X display with a window manager, over the real user defaults
// file, Secret Service and autostart folder. Run inside scripts/desktop-session.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insertion/FocusInjector.hpp"
#include "platform/linux/audio/ModuleCaptureDeviceFactory.hpp"
#include "platform/linux/common/QtMainLoop.hpp"
#include "platform/linux/insertion/LinuxInsertionPorts.hpp"
#include "platform/linux/settings/LibsecretStore.hpp"
#include "platform/linux/settings/QtSettingsWindow.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/Keychain.hpp"
#include "settings/SettingsStore.hpp"
#include "support/GlibTurn.hpp"
#include "support/InsertAndWait.hpp"
#include "support/QtDesktop.hpp"
#include "support/SecondMicrophone.hpp"

namespace plim::linux_desktop {
namespace {

// The desktop helpers: run, waitUntil, activeWindow, geometryOf, ...
using namespace test;

// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr unsigned long mwmHintsFunctions = 1;
constexpr unsigned long mwmFunctionMinimize = 8;
constexpr unsigned long mwmFunctionMaximize = 16;
constexpr unsigned long mwmFunctionClose = 32;
constexpr unsigned long mwmDecorationMinimize = 32;
constexpr unsigned long mwmDecorationMaximize = 64;

// Runs xprop for the window's _MOTIF_WM_HINTS property, keeps only the text after the first '=',
// and collects each hex or decimal number in order. Base 0 in toULong lets one call read both
// forms, so "= 0x3, 0x20, 0x0" gives 3, 32, 0. When the output holds no '=', the part after it is
// empty, the list comes back empty, and the caller's size check fails.
std::vector<unsigned long> motifHints(unsigned long window) {
    const QString text = run("xprop", {"-id", QString::number(window), "_MOTIF_WM_HINTS"});
    std::vector<unsigned long> values;
    auto matches =
        QRegularExpression(R"(0x[0-9a-fA-F]+|\b\d+\b)").globalMatch(text.section('=', 1));
    while (matches.hasNext()) values.push_back(matches.next().captured().toULong(nullptr, 0));
    return values;
}

// Joins a name onto the test's temporary folder, so the defaults file and the autostart tree live
// under a directory that QTemporaryDir removes with the fixture.
std::filesystem::path inside(const QTemporaryDir& directory, const char* name) {
    return std::filesystem::path(directory.path().toStdString()) / name;
}

// Each test gets a fresh folder for the defaults file and the autostart tree, but the user's real
// Secret Service, so the token account has to be cleared around every test. Windows opened through
// the factory stay alive in `windows` until TearDown or a test clears them.
class SettingsWindowOnDesktop : public ::testing::Test {
protected:
    // Creates the shared application once for the suite, and only when a display exists. Without a
    // display, SetUp fails each test with a message instead of the suite stopping on a missing
    // display.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) ensureApplication(false);
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
        ASSERT_TRUE(directory.isValid());
        // The token lives in the real keyring, not in the temporary folder, so a value left by an
        // earlier run is removed first. Tests that expect an empty token field rely on this.
        ASSERT_TRUE(keychain.removeToken(SettingsStore::tokenAccount).ok());
    }

    void TearDown() override {
        // Dropping the handles first lets the windows go. Delivering the posted DeferredDelete
        // events then runs any pending deleteLater now, before the next test opens windows on the
        // same display.
        windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(keychain.removeToken(SettingsStore::tokenAccount).ok());
    }

    // Chooses "Settings…": a new window, presented; waits until it is the active window.
    QtSettingsWindow& open() {
        // Every call adds one more window, and earlier windows stay open until the vector drops
        // them.
        windows.push_back(factory());
        // The reference cast throws std::bad_cast if the factory's handle is not a
        // QtSettingsWindow.
        auto& window = dynamic_cast<QtSettingsWindow&>(*windows.back());
        const auto id = static_cast<unsigned long>(window.window()->winId());
        // Waits for the window manager to map the window and give it focus, since the xdotool key
        // presses that follow go to whichever window is active.
        EXPECT_TRUE(waitUntil([&] { return geometryOf(id).viewable && activeWindow() == id; }))
            << "the settings window did not come up active (active: " << activeWindow() << ")";
        return window;
    }

    // The window's control called `name`; none when there is no such control of that class.
    template <class Control>
    static Control* control(QtSettingsWindow& window, const char* name) {
        // Searches every descendant by object name, so a control on any tab is found. Returns null
        // when the name or the class does not match.
        return window.window()->findChild<Control*>(QString::fromLatin1(name));
    }
    static QString labelOf(QtSettingsWindow& window, QWidget* field) {
        // Returns the text of the form's label for the field, or an empty string when there is no
        // label or it is not a QLabel.
        auto* label = qobject_cast<QLabel*>(window.formLayout()->labelForField(field));
        return label ? label->text() : QString();
    }
    static QLineEdit* token(QtSettingsWindow& window) {
        return control<QLineEdit>(window, "token");
    }
    static QCheckBox* launchAtLogin(QtSettingsWindow& window) {
        return control<QCheckBox>(window, "launchAtLogin");
    }
    static QLabel* notice(QtSettingsWindow& window) { return control<QLabel>(window, "notice"); }
    static bool noticeRowShown(QtSettingsWindow& window) {
        // The layout tracks a row's visibility apart from the widget's own. noticeShown checks
        // both, and then the text as well.
        return window.formLayout()->isRowVisible(notice(window));
    }
    static bool noticeShown(QtSettingsWindow& window, const QString& text) {
        return noticeRowShown(window) && notice(window)->isVisible() &&
               notice(window)->text() == text;
    }

    // Clicks at a point of the widget, by default its centre.
    static void clickOn(QWidget& widget, std::optional<QPoint> at = std::nullopt) {
        // Maps the widget-local point to screen coordinates and has xdotool move the real pointer
        // and press button 1. The click therefore travels through the X server and the window
        // manager like a user's.
        const QPoint point = widget.mapToGlobal(at.value_or(widget.rect().center()));
        run("xdotool",
            {"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
    }
    // A check box stretches across its column; its box sits at the left end.
    static void clickBoxOf(QCheckBox& box) {
        // Clicks half the box's height in from the left and top edges, e.g. (10, 10) for a
        // 20-pixel-tall box. That lands on the indicator rather than on empty space in the
        // stretched row.
        clickOn(box, QPoint(box.height() / 2, box.height() / 2));
    }
    static void screenshot(const QString& name) {
        // Captures the whole root window with the import tool into the artifacts folder. The file
        // must then load as an image, so a failed capture shows up as a test failure.
        const QString shot = artifactsDirectory() + "/" + name;
        run("import", {"-window", "root", shot});
        EXPECT_FALSE(QImage(shot).isNull()) << "no screenshot at " << shot.toStdString();
    }

    // Members are built in declaration order. The folder exists before the defaults file and the
    // autostart path are taken from it, and the store and the factory come after the parts they
    // are given.
    QTemporaryDir directory;
    QtUserDefaults defaults{inside(directory, "plim.ini")};
    LibsecretStore secrets;
    // Gives the tests direct removeToken and read calls on the same secret store the settings
    // store uses, bypassing the store.
    WaitedSecrets keychain{secrets, glibTurn()};
    // Under a folder that a test can block by putting a plain file in its place.
    XdgAutostartLoginItem loginItem{inside(directory, "config") / "autostart/io.plim.Plim.desktop",
                                    "/usr/local/bin/plim"};
    SettingsStore store{defaults, secrets, loginItem};
    QtMainLoop loop;
    // The Personal-tab test reassigns this to a factory that also builds the microphone section;
    // open() always uses the current value.
    SettingsWindowFactory factory = makeQtSettingsWindowFactory(store, loop);
    // Keeps every opened window alive. Clearing it lets the windows go, which TearDown and the
    // microphone test's reopen both rely on.
    std::vector<std::shared_ptr<SettingsWindowHandle>> windows;
};

TEST_F(SettingsWindowOnDesktop, ComesUpCentredInFrontOfTheUsersAppWithTheFormInOrder) {
    // Another application's text field holds the focus first, so the test can see the settings
    // window take the focus from it.
    TextField app(QStringLiteral(PLIM_TEXT_FIELD_SCRIPT));
    ASSERT_TRUE(app.ready()) << "the other application never became active";

    QtSettingsWindow& window = open();
    QWidget& widget = *window.window();
    const auto id = static_cast<unsigned long>(widget.winId());
    EXPECT_EQ(activeWindow(), id);
    EXPECT_TRUE(waitUntil([&] { return app.lostFocus(); }));

    EXPECT_EQ(widget.windowTitle(), "Plim Settings");
    EXPECT_TRUE(
        run("xprop", {"-id", QString::number(id), "_NET_WM_NAME"}).endsWith("\"Plim Settings\""));

    // The form's area is 440 × 310, on the first section below the tab bar, and the window
    // manager may neither resize nor minimize the window.
    EXPECT_EQ(window.formLayout()->parentWidget()->size(), QSize(440, 310));
    // The frame must be 440 to 450 wide and more than 310 up to 360 tall. That leaves room around
    // the 440 × 310 form only for the tab widget's frame and its tab bar.
    const auto geometry = geometryOf(id);
    // Around it only the sections' frame and their tab bar.
    EXPECT_GE(geometry.width, 440);
    EXPECT_LE(geometry.width, 450);
    EXPECT_GT(geometry.height, 310);
    EXPECT_LE(geometry.height, 360);
    // For example "444 by 336". The minimum and maximum size hints must both equal the mapped
    // size, which is what stops the window manager from resizing the window.
    const QString size = QStringLiteral("%1 by %2").arg(geometry.width).arg(geometry.height);
    const QString hints = run("xprop", {"-id", QString::number(id), "WM_NORMAL_HINTS"});
    EXPECT_TRUE(hints.contains("minimum size: " + size)) << hints.toStdString();
    EXPECT_TRUE(hints.contains("maximum size: " + size)) << hints.toStdString();
    // The allowed actions must include close and move, but neither resize nor maximize.
    const QString actions = run("xprop", {"-id", QString::number(id), "_NET_WM_ALLOWED_ACTIONS"});
    EXPECT_TRUE(actions.contains("_NET_WM_ACTION_CLOSE")) << actions.toStdString();
    EXPECT_TRUE(actions.contains("_NET_WM_ACTION_MOVE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_RESIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_MAXIMIZE")) << actions.toStdString();
    // Minimizing is asked away through the Motif hints, which most window managers follow;
    // openbox keeps it for every normal window whatever the hints say.
    const auto motif = motifHints(id);
    // Stops the test outright when the property is missing or malformed, since the checks below
    // index all five fields.
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_TRUE(motif[0] & mwmHintsFunctions);
    EXPECT_TRUE(motif[1] & mwmFunctionClose);
    // The functions field must allow close but neither minimize nor maximize, and the decorations
    // field must not ask for their buttons.
    EXPECT_FALSE(motif[1] & (mwmFunctionMinimize | mwmFunctionMaximize));
    EXPECT_FALSE(motif[2] & (mwmDecorationMinimize | mwmDecorationMaximize));

    // Centred in the work area; the window manager's title bar may push it down a little.
    const QRect area = workArea();
    // The horizontal centre must be within 8 pixels of the work area's. For a work area from y 0
    // to 1000, the window's middle must lie between 500 and 540.
    EXPECT_NEAR(geometry.x + geometry.width / 2, area.x() + area.width() / 2, 8);
    EXPECT_GE(geometry.y + geometry.height / 2, area.y() + area.height() / 2);
    EXPECT_LE(geometry.y + geometry.height / 2, area.y() + area.height() / 2 + 40);

    // The form, top to bottom.
    QFormLayout& form = *window.formLayout();
    ASSERT_EQ(form.rowCount(), 8);
    auto* headline = control<QLabel>(window, "headline");
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), "OpenAI-compatible BYOK");
    EXPECT_TRUE(headline->font().bold());
    auto* baseURL = control<QLineEdit>(window, "baseURL");
    auto* model = control<QLineEdit>(window, "model");
    const std::vector<std::pair<QLineEdit*, QString>> fields = {
        {baseURL, "Base URL"}, {model, "Model"}, {token(window), "Token"}};
    for (const auto& [edit, title] : fields) {
        ASSERT_NE(edit, nullptr) << title.toStdString();
        EXPECT_EQ(labelOf(window, edit), title);
        // No field shows a placeholder, so an empty field looks empty.
        EXPECT_TRUE(edit->placeholderText().isEmpty());
    }
    EXPECT_EQ(baseURL->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(model->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(token(window)->echoMode(), QLineEdit::Password);
    auto* autoInsert = control<QCheckBox>(window, "autoInsert");
    ASSERT_NE(autoInsert, nullptr);
    EXPECT_EQ(autoInsert->text(), "Auto-insert transcript");
    ASSERT_NE(launchAtLogin(window), nullptr);
    EXPECT_EQ(launchAtLogin(window)->text(), "Launch at login");
    auto* save = control<QPushButton>(window, "save");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Save settings");
    ASSERT_NE(notice(window), nullptr);
    EXPECT_FALSE(noticeRowShown(window)) << "the notice line shows while empty";

    const std::vector<QWidget*> controls = {
        headline, baseURL, model, token(window), autoInsert, launchAtLogin(window), save};
    // Each control's top must lie below the previous control's bottom, which checks both their
    // order and that none overlap.
    for (std::size_t i = 1; i < controls.size(); ++i) {
        EXPECT_LT(controls[i - 1]->geometry().bottom(), controls[i]->geometry().top())
            << "control " << i << " is not below the one before";
    }
    for (QWidget* control : controls) {
        EXPECT_TRUE(widget.rect().contains(control->geometry())) << "cut off by the window";
    }

    // What the store holds.
    EXPECT_EQ(baseURL->text(), "https://api.openai.com/v1");
    EXPECT_EQ(model->text(), "gpt-transcribe");
    EXPECT_TRUE(token(window)->text().isEmpty());
    EXPECT_TRUE(autoInsert->isChecked());
    EXPECT_FALSE(launchAtLogin(window)->isChecked());
    screenshot("settings-window.png");
    // The form alone, as the window draws it: nothing of another test's popups over it.
    EXPECT_TRUE(widget.grab().save(artifactsDirectory() + "/settings-form.png"));

    // Tab walks the controls top to bottom, then starts over.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == controls[1]; }))
        << "the base URL field does not have the focus";
    // Starts at 2 because the focus already sits on controls[1]. With seven controls that is six
    // Tabs: model, token, auto-insert, launch at login, save, and then, at step == size, back to
    // the base URL rather than the headline, which is skipped.
    for (std::size_t step = 2; step <= controls.size(); ++step) {
        QWidget* expected = controls[step == controls.size() ? 1 : step];
        run("xdotool", {"key", "Tab"});
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == expected; }))
            << "Tab number " << step - 1 << " did not reach control " << step;
    }

    // Back to the button, where Return presses it.
    run("xdotool", {"key", "shift+Tab"});
    // shift+Tab from the base URL field wraps back to the save button.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == controls.back(); }));
    run("xdotool", {"key", "Return"});
    // Return on the focused button saves, which shows "Saved." in the form's notice row.
    EXPECT_TRUE(waitUntil([&] { return noticeShown(window, "Saved."); }));
}

TEST_F(SettingsWindowOnDesktop, ATypedTokenIsMaskedAndEnterSavesItIntoTheSecretService) {
    QtSettingsWindow& first = open();
    auto* model = control<QLineEdit>(first, "model");
    // Clicking gives the field keyboard focus, so the xdotool keys go into it.
    clickOn(*model);
    ASSERT_TRUE(waitUntil([&] { return model->hasFocus(); }));
    // ctrl+a selects the default model so the typed text replaces it. The 5 ms delay between keys
    // lets each event arrive in order.
    run("xdotool", {"key", "ctrl+a", "type", "--delay", "5", "whisper-1"});
    ASSERT_TRUE(waitUntil([&] { return store.model() == "whisper-1"; }))
        << "the model edit did not reach the store";
    // The edit is already in the store but not in the ini file: only a save writes the defaults.
    EXPECT_FALSE(QSettings(QString::fromStdString(inside(directory, "plim.ini").string()),
                           QSettings::IniFormat)
                     .contains("model"))
        << "an edit reached the defaults before a save";

    // Contains a space, so the stored token can be compared character for character with what was
    // typed.
    const QString typed = QStringLiteral("sk-test 42");
    run("xdotool", {"key", "Tab", "type", "--delay", "5", typed});
    ASSERT_TRUE(waitUntil([&] { return token(first)->text() == typed; }));
    EXPECT_EQ(first.form()->token(), typed.toStdString());
    // displayText is what the field draws: the same length as the token, every character equal to
    // the first, and no part of the plain text.
    const QString shown = token(first)->displayText();
    EXPECT_EQ(shown.size(), typed.size());
    EXPECT_EQ(shown.count(shown.front()), shown.size()) << "the token is not masked";
    EXPECT_FALSE(shown.contains("sk"));

    // The token field has the focus after the Tab, and Return there triggers the save.
    run("xdotool", {"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return noticeShown(first, "Saved."); }));
    EXPECT_EQ(keychain.read(SettingsStore::tokenAccount).value(), typed.toStdString());
    EXPECT_EQ(QSettings(QString::fromStdString(inside(directory, "plim.ini").string()),
                        QSettings::IniFormat)
                  .value("model"),
              "whisper-1");
    EXPECT_EQ(token(first)->text(), typed) << "the field lost its text on saving";
    screenshot("settings-window-saved.png");

    // Opened again: a new window whose field holds the stored token, masked; the first one
    // stays on screen, as nothing closes it.
    QtSettingsWindow& second = open();
    // Opening again builds a new window instead of raising the first one.
    ASSERT_NE(second.window(), first.window());
    // Filled once the keyring has answered.
    EXPECT_TRUE(waitUntil([&] { return token(second)->text() == typed; }))
        << token(second)->text().size() << " characters shown";
    EXPECT_EQ(token(second)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(noticeRowShown(second));
    // A QPointer turns null once the widget is destroyed. Erasing the handle alone must leave the
    // window shown.
    QPointer<QWidget> dropped = first.window();
    windows.erase(windows.begin());
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->isVisible());

    // Closed from the window manager, the dropped window goes; the current one only hides.
    const auto droppedId = static_cast<unsigned long>(dropped->winId());
    // The new window's own activation request may still be on its way; ask until it holds.
    ASSERT_TRUE(waitUntil([&] {
        // Each attempt asks for activation again and waits at most 250 ms. The outer waitUntil
        // keeps retrying until the dropped window holds the focus.
        run("xdotool", {"windowactivate", QString::number(droppedId)});
        return waitUntil([&] { return activeWindow() == droppedId; }, 250ms);
    })) << "the dropped window could not be activated";
    // alt+F4 closes the active window. With no handle left for it, the window must be destroyed,
    // not just hidden.
    run("xdotool", {"key", "alt+F4"});
    EXPECT_TRUE(waitUntil([&] { return dropped.isNull(); })) << "the dropped window lingers";

    // The current window still has its handle in `windows`, so closing it only hides it.
    QPointer<QWidget> current = second.window();
    const auto currentId = static_cast<unsigned long>(current->winId());
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == currentId; }));
    run("xdotool", {"key", "alt+F4"});
    EXPECT_TRUE(waitUntil([&] { return current && !current->isVisible(); }));
    // Gives any deferred deletion 200 ms to happen before checking that the pointer still lives.
    runFor(200ms);
    EXPECT_TRUE(current) << "closing destroyed the window";
}

// The transcript section's fields are the form's, with the form's rules: typed edits reach the
// store at once and the file only with a save, whose outcome its own notice line shows.
TEST_F(SettingsWindowOnDesktop, TheTranscriptSectionKeepsLanguageAndVocabularyOnSave) {
    // Set before opening, so the window must show the store's value. This value is also never
    // written to the file, because no save follows it.
    store.setLanguage("de");
    QtSettingsWindow& window = open();
    auto* tabs = window.window()->findChild<QTabWidget*>(QStringLiteral("sections"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->tabText(2), "Transcript");
    // Switches to the section in code; no key press is needed to reach it.
    tabs->setCurrentIndex(2);
    auto* language = control<QLineEdit>(window, "language");
    auto* vocabulary = control<QPlainTextEdit>(window, "vocabulary");
    auto* save = control<QPushButton>(window, "transcriptSave");
    auto* saved = control<QLabel>(window, "transcriptNotice");
    ASSERT_TRUE(language && vocabulary && save && saved);
    EXPECT_EQ(language->text(), "de") << "the store's value is not shown";
    EXPECT_FALSE(saved->isVisible());
    // Checks only that each control's top-left corner falls inside the window.
    for (QWidget* control : std::initializer_list<QWidget*>{language, vocabulary, save})
        EXPECT_TRUE(window.window()->rect().contains(control->mapTo(window.window(), QPoint(0, 0))))
            << "cut off by the window";

    clickOn(*language);
    ASSERT_TRUE(waitUntil([&] { return language->hasFocus(); }));
    // ctrl+a selects "de" so the typed "fr" replaces it.
    run("xdotool", {"key", "ctrl+a", "type", "--delay", "5", "fr"});
    ASSERT_TRUE(waitUntil([&] { return store.language() == "fr"; }));
    clickOn(*vocabulary);
    ASSERT_TRUE(waitUntil([&] { return vocabulary->hasFocus(); }));
    // No ctrl+a here: the vocabulary starts empty in a fresh defaults file.
    run("xdotool", {"type", "--delay", "5", "Kubernetes, Zoe"});
    ASSERT_TRUE(waitUntil([&] { return store.vocabulary() == "Kubernetes, Zoe"; }));
    const QString file = QString::fromStdString(inside(directory, "plim.ini").string());
    // Neither the typed "fr" nor the earlier setLanguage has reached the file: only the section's
    // save writes.
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains("language"))
        << "an edit reached the file before a save";

    clickOn(*save);
    // The Transcript section has its own notice label, apart from the form's.
    ASSERT_TRUE(waitUntil([&] { return saved->isVisible() && saved->text() == "Saved."; }));
    const QSettings written(file, QSettings::IniFormat);
    EXPECT_EQ(written.value("language"), "fr");
    EXPECT_EQ(written.value("vocabulary"), "Kubernetes, Zoe");
    screenshot("settings-transcript.png");
}

TEST_F(SettingsWindowOnDesktop, DictationNeverFillsTheTokenFieldAndGoesStraightIntoTheOthers) {
    // Our own accessible interface cannot be asked from our own thread: the fields are read
    // through Qt.
    linux_desktop::LinuxInsertionPorts ports(linux_desktop::DesktopSession::current());
    FocusInjector injector(loop, ports.ports());
    ASSERT_TRUE(injector.requestAccessibilityTrust());
    // Captures the focused target and checks that it belongs to this test's own process, then
    // inserts the text and waits for the result.
    const auto insert = [&](const std::string& text) {
        auto target = injector.capture();
        EXPECT_TRUE(target);
        EXPECT_EQ(target.value().pid, static_cast<std::int32_t>(::getpid()));
        return insertAndWait(injector, text, target.value());
    };
    QtSettingsWindow& window = open();

    clickOn(*token(window));
    ASSERT_TRUE(waitUntil([&] { return token(window)->hasFocus(); }));
    // In the masked token field, the text is copied to the clipboard with the secure-field message
    // instead of being typed in.
    EXPECT_EQ(insert("spoken secret"), InjectionResult::copied(FocusInjector::secureFieldMessage));
    // Lets any stray key events arrive before checking that the field stayed empty.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(token(window)->text(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("spoken secret"));

    auto* model = control<QLineEdit>(window, "model");
    clickOn(*model);
    ASSERT_TRUE(waitUntil([&] { return model->hasFocus(); }));
    // Selecting all makes the dictated text replace the default model.
    model->selectAll();
    EXPECT_EQ(insert("whisper-2"), InjectionResult::inserted());
    EXPECT_EQ(model->text(), QStringLiteral("whisper-2"));
    // The clipboard still holds the earlier text, which shows this insertion did not go through
    // the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("spoken secret"))
        << "the text went in directly, the clipboard untouched";
}

TEST_F(SettingsWindowOnDesktop, AFailedLaunchAtLoginFlipShowsTheReasonAndSpringsBack) {
    QtSettingsWindow& window = open();
    QCheckBox& toggle = *launchAtLogin(window);
    // A plain file named "config" sits where the autostart folder's parent should be, so creating
    // config/autostart fails.
    QFile blocker(QString::fromStdString(inside(directory, "config").string()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Clicks the box itself; the click also gives the check box the focus that the later space key
    // relies on.
    clickBoxOf(toggle);
    ASSERT_TRUE(waitUntil([&] { return notice(window)->isVisible(); }));
    EXPECT_TRUE(notice(window)->text().startsWith("Could not create the autostart folder"))
        << notice(window)->text().toStdString();
    // After the failure the box springs back unchecked, and the store still reads off.
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(store.launchAtLogin());
    screenshot("settings-window-login-failed.png");

    // Once it can, the flip registers, the notice goes, and the keyboard flips it back.
    ASSERT_TRUE(blocker.remove());
    // With the blocking file gone, the same click registers and writes the autostart desktop file.
    clickBoxOf(toggle);
    ASSERT_TRUE(waitUntil([&] { return toggle.isChecked() && !notice(window)->isVisible(); }));
    EXPECT_TRUE(
        std::filesystem::exists(inside(directory, "config") / "autostart/io.plim.Plim.desktop"));
    EXPECT_FALSE(noticeRowShown(window));
    // Space toggles the focused check box, which unregisters the login item and removes the
    // desktop file.
    run("xdotool", {"key", "space"});
    ASSERT_TRUE(waitUntil([&] { return !toggle.isChecked() && !store.launchAtLogin(); }));
    EXPECT_FALSE(
        std::filesystem::exists(inside(directory, "config") / "autostart/io.plim.Plim.desktop"));
}

// The second tab, as the program builds it: the sound server's inputs come from the recorder's
// capture module.
TEST_F(SettingsWindowOnDesktop, ThePersonalTabListsTheSessionsMicrophonesAndKeepsEachChoice) {
    // Held in a unique_ptr so that reset() later ends it while the test is still running.
    auto second = std::make_unique<SecondMicrophone>();
    // Capture-device callbacks are posted onto the test's main loop, where the window's code runs.
    ModuleCaptureDeviceFactory devices{PLIM_CAPTURE_MODULE,
                                       [this](std::function<void()> work) { loop.post(work); }};
    // Must be replaced before open(), which always builds windows with the current factory. Each
    // listed input's name and description become a Microphone entry.
    factory = makeQtSettingsWindowFactory(
        store, loop, PersonalSection{defaults, [&devices](auto answer) {
                                         devices.listInputs([answer](auto inputs) {
                                             std::vector<PersonalSection::Microphone> found;
                                             for (const auto& input : inputs.value()) {
                                                 found.push_back({input.name, input.description});
                                             }
                                             answer(found);
                                         });
                                     }});
    QtSettingsWindow& window = open();
    auto* tabs = control<QTabWidget>(window, "sections");
    ASSERT_NE(tabs, nullptr);
    // With the personal section there are four tabs, and Transcript moves from index 2 to 3.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Dictation");
    EXPECT_EQ(tabs->tabText(1), "Endpoint");
    EXPECT_EQ(tabs->tabText(2), "Personal");
    EXPECT_EQ(tabs->tabText(3), "Transcript");
    // The form on the first tab is as it is without the second.
    EXPECT_EQ(window.formLayout()->parentWidget()->size(), QSize(440, 310));
    EXPECT_EQ(window.formLayout()->rowCount(), 8);

    // Two ctrl+Tab presses from the first tab reach index 2, the Personal tab.
    run("xdotool", {"key", "ctrl+Tab", "ctrl+Tab"});
    ASSERT_TRUE(waitUntil([&] { return tabs->currentIndex() == 2; })) << "Ctrl+Tab";
    auto* microphone = control<QComboBox>(window, "microphone");
    ASSERT_NE(microphone, nullptr);
    // The input list arrives asynchronously, so the test waits up to 10 s for the second
    // microphone to appear.
    ASSERT_TRUE(waitUntil([&] { return microphone->findData("plimmic2") >= 0; }, 10s))
        << "the second microphone is not listed";
    // With nothing stored, entry 0 is "System default" and it is the one selected.
    EXPECT_EQ(microphone->itemText(0), "System default");
    EXPECT_EQ(microphone->currentIndex(), 0);
    EXPECT_GE(microphone->findData("vmic"), 1);
    EXPECT_EQ(microphone->itemText(microphone->findData("plimmic2")), "Second Microphone");
    // Any entry whose data ends in ".monitor" would be a capture of an output rather than a
    // microphone, so none may be listed.
    for (int i = 1; i < microphone->count(); ++i) {
        EXPECT_FALSE(microphone->itemData(i).toString().endsWith(".monitor"))
            << microphone->itemText(i).toStdString() << " is no microphone";
    }
    screenshot("settings-personal.png");

    // Chosen with the keyboard: kept by its stable name at once, with the name it shows.
    microphone->setFocus();
    // Presses Down at most once per entry, pausing 100 ms after each press. The always-false
    // waitUntil only waits. The loop stops as soon as the second microphone is current.
    for (int step = 0; step < microphone->count() && microphone->currentData() != "plimmic2";
         ++step) {
        run("xdotool", {"key", "Down"});
        waitUntil([&] { return false; }, 100ms);
    }
    ASSERT_EQ(microphone->currentData().toString(), "plimmic2");
    auto* sounds = control<QCheckBox>(window, "sounds");
    ASSERT_NE(sounds, nullptr);
    EXPECT_FALSE(sounds->isChecked());
    clickBoxOf(*sounds);
    ASSERT_TRUE(waitUntil([&] { return sounds->isChecked(); }));
    auto* pushToTalk = control<QLineEdit>(window, "pushToTalk");
    ASSERT_NE(pushToTalk, nullptr);
    EXPECT_EQ(pushToTalk->text(), "none");
    // Ctrl+Alt+space is typed as literal text into the field, replacing "none".
    pushToTalk->selectAll();
    clickOn(*pushToTalk);
    run("xdotool", {"key", "ctrl+a", "type", "Ctrl+Alt+space"});
    // Tab moves the focus out of the field, which finishes the edit.
    run("xdotool", {"key", "Tab"});
    QtUserDefaults stored(inside(directory, "plim.ini"));
    // Builds a fresh defaults object on every poll, so each check reads the file as it now stands.
    ASSERT_TRUE(waitUntil([&] {
        return QtUserDefaults(inside(directory, "plim.ini")).stringForKey("pushToTalk") ==
               "Ctrl+Alt+space";
    })) << pushToTalk->text().toStdString();
    // The microphone and sound choices were written at once, with no save button pressed.
    EXPECT_EQ(stored.stringForKey("microphone"), "plimmic2");
    EXPECT_EQ(stored.stringForKey("microphoneName"), "Second Microphone");
    EXPECT_TRUE(stored.boolForKey("sounds"));

    // Unplugged, the choice stands and says so; nothing else is chosen in its place.
    second.reset();
    windows.clear();
    QtSettingsWindow& again = open();
    auto* shown = control<QComboBox>(again, "microphone");
    // Waiting for "vmic" shows that the new list has arrived before the choice is checked.
    ASSERT_TRUE(waitUntil([&] { return shown->findData("vmic") >= 0; }, 10s));
    EXPECT_EQ(shown->currentText(), "Second Microphone (not connected)");
    EXPECT_EQ(shown->currentData().toString(), "plimmic2");
}

}  // namespace
}  // namespace plim::linux_desktop
