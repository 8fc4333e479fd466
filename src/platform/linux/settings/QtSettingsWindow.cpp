/*
 * A tabbed Qt settings window that mirrors a SettingsView form. User edits travel one way, from
 * the textEdited and clicked signals into the form's setters. Each form change travels back
 * through setOnChange into redraw, which copies the form's state into every control; programmatic
 * sets raise none of those signals, and the vocabulary's textChanged is held back with redrawing_.
 * The Personal page instead writes each change straight to UserDefaults and synchronizes.
 * QtSettingsWindow holds the widget through a QPointer, centres and raises it, and decides when it
 * is deleted.
 */
#include "platform/linux/settings/QtSettingsWindow.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "platform/linux/settings/EndpointCheckPage.hpp"

namespace plim::linux_desktop {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so form strings keep their non-ASCII
// characters.
QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Only a different text is set, so the caret of a field being typed in stays where it is.
void display(QLineEdit& field, const std::string& utf8) {
    const QString value = text(utf8);
    if (field.text() != value) field.setText(value);
}

}  // namespace

// The window itself, which owns the SettingsView form. Its controls are parented into the Qt
// widget tree by their layouts, so the raw pointers below need no deleting of their own.
class SettingsWindowWidget final : public QWidget {
public:
    // The order matters: build creates notice_, which buildTranscript copies its palette from. The
    // first redraw runs only once every page exists. setOnChange comes last, so no redraw can
    // reach half-made controls.
    SettingsWindowWidget(SettingsStore& settings, MainLoop& loop, const PersonalSection* personal)
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint),
          loop_(loop),
          form_(settings, loop) {
        setWindowTitle(text(SettingsView::windowTitle));
        // The tray program goes on running when its only window is closed.
        setAttribute(Qt::WA_QuitOnClose, false);
        // The specified form is the first section, at its own size; what goes beyond it (the
        // endpoint check, the personal settings) is on further ones, and the window grows by
        // the tab bar.
        auto* formPage = new QWidget;
        // The Dictation page gets the fixed size the form specifies; the window's size is then
        // derived from it.
        formPage->setFixedSize(SettingsView::contentWidth, SettingsView::contentHeight);
        build(formPage);
        tabs_ = new QTabWidget;
        tabs_->setObjectName(QStringLiteral("sections"));
        tabs_->setDocumentMode(true);
        // The window opens with the caret in the base URL, as the form alone did; Tab stays
        // within the page and Ctrl+Tab changes sections.
        tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
        tabs_->addTab(formPage, QStringLiteral("Dictation"));
        tabs_->addTab(endpointCheckSection(), QStringLiteral("Endpoint"));
        // The Personal tab appears only with a section, so Transcript is the third or the fourth
        // tab.
        if (personal) tabs_->addTab(buildPersonal(*personal), QStringLiteral("Personal"));
        tabs_->addTab(buildTranscript(), QStringLiteral("Transcript"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(tabs_);
        // activate lays the window out now, so sizeHint includes the tab bar and the largest page;
        // the fixed size then rules out resizing.
        outer->activate();
        setFixedSize(sizeHint());
        redraw();
        form_.setOnChange([this] { redraw(); });
    }

    SettingsView& form() { return form_; }
    QFormLayout& formLayout() { return *layout_; }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Spontaneous show events come from the window system, for example a restore, so only
        // shows made by the program call appear.
        if (!event->spontaneous()) form_.appear();
    }

    // Return in any control presses the form's one button, as the default button of a dialog
    // would; text fields and check boxes pass the key on to the window.
    void keyPressEvent(QKeyEvent* event) override {
        // Tab 0 is the Dictation page. On the other sections the key is passed on, so Return there
        // does not save.
        const bool onForm = !tabs_ || tabs_->currentIndex() == 0;
        if (onForm && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            // click emits clicked and so runs form_.save(). A disabled button ignores it, so
            // Return during a pending save does nothing.
            save_->click();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    void build(QWidget* page) {
        layout_ = new QFormLayout(page);

        auto* headline = new QLabel(text(SettingsView::headline));
        QFont bold = headline->font();
        bold.setBold(true);
        headline->setFont(bold);
        headline->setObjectName(QStringLiteral("headline"));
        layout_->addRow(headline);

        baseURL_ = new QLineEdit;
        model_ = new QLineEdit;
        token_ = new QLineEdit;
        token_->setEchoMode(QLineEdit::Password);
        // Names for the tests, which find the controls by them and not by their place.
        baseURL_->setObjectName(QStringLiteral("baseURL"));
        model_->setObjectName(QStringLiteral("model"));
        token_->setObjectName(QStringLiteral("token"));
        layout_->addRow(text(SettingsView::baseURLTitle), baseURL_);
        layout_->addRow(text(SettingsView::modelTitle), model_);
        layout_->addRow(text(SettingsView::tokenTitle), token_);

        autoInsert_ = new QCheckBox(text(SettingsView::autoInsertTitle));
        launchAtLogin_ = new QCheckBox(text(SettingsView::launchAtLoginTitle));
        save_ = new QPushButton(text(SettingsView::saveTitle));
        save_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Outside a QDialog, setDefault only changes how the button looks; the Return handling
        // lives in keyPressEvent.
        save_->setDefault(true);
        autoInsert_->setObjectName(QStringLiteral("autoInsert"));
        launchAtLogin_->setObjectName(QStringLiteral("launchAtLogin"));
        save_->setObjectName(QStringLiteral("save"));
        layout_->addRow(nullptr, autoInsert_);
        layout_->addRow(nullptr, launchAtLogin_);
        layout_->addRow(nullptr, save_);

        notice_ = new QLabel;
        notice_->setWordWrap(true);
        notice_->setObjectName(QStringLiteral("notice"));
        QPalette dimmed = notice_->palette();
        // The notice takes the placeholder colour so it reads as secondary text.
        dimmed.setColor(QPalette::WindowText, dimmed.color(QPalette::PlaceholderText));
        notice_->setPalette(dimmed);
        layout_->addRow(nullptr, notice_);
        // The notice is the last row added. redraw hides or shows it by this index, so an empty
        // notice leaves no gap.
        noticeRow_ = layout_->rowCount() - 1;

        // The order is set explicitly: Tab walks the three fields, the two check boxes, then the
        // button.
        setTabOrder(baseURL_, model_);
        setTabOrder(model_, token_);
        setTabOrder(token_, autoInsert_);
        setTabOrder(autoInsert_, launchAtLogin_);
        setTabOrder(launchAtLogin_, save_);

        // Only the user's edits reach the form: textEdited and clicked are not sent when a
        // redraw sets a control.
        connect(baseURL_, &QLineEdit::textEdited, this,
                [this](const QString& value) { form_.setBaseURL(value.toStdString()); });
        connect(model_, &QLineEdit::textEdited, this,
                [this](const QString& value) { form_.setModel(value.toStdString()); });
        connect(token_, &QLineEdit::textEdited, this,
                [this](const QString& value) { form_.setToken(value.toStdString()); });
        connect(autoInsert_, &QCheckBox::clicked, this,
                [this](bool checked) { form_.setAutoInsert(checked); });
        connect(launchAtLogin_, &QCheckBox::clicked, this,
                [this](bool checked) { form_.launchAtLoginToggled(checked); });
        connect(save_, &QPushButton::clicked, this, [this] { form_.save(); });
    }

    // The language and the vocabulary: settings of the form like those on its first page, kept
    // by a save and reported in a notice line as there.
    QWidget* buildTranscript() {
        auto* page = new QWidget;
        auto* layout = new QFormLayout(page);
        language_ = new QLineEdit;
        language_->setObjectName(QStringLiteral("language"));
        language_->setPlaceholderText(QStringLiteral("detected"));
        // The field takes a short code; 16 characters cap what can be typed.
        language_->setMaxLength(16);
        layout->addRow(QStringLiteral("Language"), language_);
        auto* languageHint = new QLabel(
            QStringLiteral("The two-letter code of the language you speak, e.g. en or de; empty "
                           "lets the endpoint tell."));
        languageHint->setWordWrap(true);
        layout->addRow(nullptr, languageHint);
        vocabulary_ = new QPlainTextEdit;
        vocabulary_->setObjectName(QStringLiteral("vocabulary"));
        vocabulary_->setTabChangesFocus(true);
        // Five text lines high; the page keeps its size while the form height is fixed.
        vocabulary_->setFixedHeight(vocabulary_->fontMetrics().lineSpacing() * 5);
        layout->addRow(QStringLiteral("Vocabulary"), vocabulary_);
        auto* vocabularyHint = new QLabel(
            QStringLiteral("Names and words to spell your way, e.g. Kubernetes, Zoë, PostgreSQL. "
                           "At most %1 characters.")
                .arg(maximumVocabularyLength));
        vocabularyHint->setWordWrap(true);
        layout->addRow(nullptr, vocabularyHint);
        transcriptSave_ = new QPushButton(text(SettingsView::saveTitle));
        transcriptSave_->setObjectName(QStringLiteral("transcriptSave"));
        transcriptSave_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addRow(nullptr, transcriptSave_);
        transcriptNotice_ = new QLabel;
        transcriptNotice_->setWordWrap(true);
        transcriptNotice_->setObjectName(QStringLiteral("transcriptNotice"));
        // notice_ must exist already, so build has to run before this method.
        transcriptNotice_->setPalette(notice_->palette());
        layout->addRow(nullptr, transcriptNotice_);
        connect(language_, &QLineEdit::textEdited, this,
                [this](const QString& value) { form_.setLanguage(value.toStdString()); });
        // textChanged also fires when setPlainText runs, unlike textEdited, hence the redrawing_
        // guard.
        connect(vocabulary_, &QPlainTextEdit::textChanged, this, [this] {
            // A redraw that sets the text is no edit of the user's.
            if (!redrawing_) form_.setVocabulary(vocabulary_->toPlainText().toStdString());
        });
        // Both save buttons call the same form_.save(), which keeps the settings of both pages.
        connect(transcriptSave_, &QPushButton::clicked, this, [this] { form_.save(); });
        return page;
    }

    QWidget* endpointCheckSection() {
        std::error_code unknown;
        // The error_code overload reports failure instead of throwing; in that case /tmp is used.
        std::filesystem::path temporary = std::filesystem::temp_directory_path(unknown);
        if (unknown) temporary = "/tmp";
        return new EndpointCheckPage(form_, loop_, temporary);
    }

    // Runs after every form change. Each control is set from the form, and an unchanged value is
    // left alone so the caret does not move.
    void redraw() {
        display(*baseURL_, form_.baseURL());
        display(*model_, form_.model());
        display(*token_, form_.token());
        // setChecked emits toggled but not clicked, so nothing here flows back into the form.
        autoInsert_->setChecked(form_.autoInsert());
        // After a failed request this puts the check box back where it was.
        launchAtLogin_->setChecked(form_.launchAtLogin());
        // While the keyring has not answered a save (its unlock prompt may be open), the
        // button waits with it; the window stays live.
        save_->setEnabled(!form_.saving());
        notice_->setText(text(form_.notice()));
        layout_->setRowVisible(noticeRow_, !form_.notice().empty());
        // The transcript controls are skipped until buildTranscript has made them.
        if (!language_) return;
        redrawing_ = true;
        display(*language_, form_.language());
        // setPlainText would move the cursor to the start, so it runs only when the text really
        // differs.
        if (vocabulary_->toPlainText() != text(form_.vocabulary()))
            vocabulary_->setPlainText(text(form_.vocabulary()));
        redrawing_ = false;
        transcriptSave_->setEnabled(!form_.saving());
        transcriptNotice_->setText(text(form_.notice()));
        // The same notice is shown under both pages' save buttons.
        transcriptNotice_->setVisible(!form_.notice().empty());
    }

    // Unlike the form pages, each control here writes to defaults and synchronizes at once, with
    // no save button.
    QWidget* buildPersonal(const PersonalSection& personal) {
        UserDefaults& defaults = personal.defaults;
        auto* page = new QWidget;
        auto* layout = new QFormLayout(page);

        // With no stored combination, the field shows "none".
        auto* pushToTalk = new QLineEdit(
            text(defaults.stringForKey(PersonalSection::pushToTalkKey).value_or("none")));
        pushToTalk->setObjectName(QStringLiteral("pushToTalk"));
        layout->addRow(QStringLiteral("Push-to-talk"), pushToTalk);
        auto* restart = new QLabel(
            QStringLiteral("Hold the keys to dictate, e.g. Ctrl+Alt+space; none turns it off. "
                           "Shortcuts take effect when Plim starts again."));
        restart->setWordWrap(true);
        layout->addRow(nullptr, restart);
        // editingFinished fires on Return or on loss of focus. Blank or space-only text is stored
        // as "none".
        connect(pushToTalk, &QLineEdit::editingFinished, this, [pushToTalk, &defaults] {
            const QString keys = pushToTalk->text().trimmed();
            defaults.setString(PersonalSection::pushToTalkKey,
                               keys.isEmpty() ? std::string("none") : keys.toStdString());
            (void)defaults.synchronize();
        });

        microphones_ = new QComboBox;
        microphones_->setObjectName(QStringLiteral("microphone"));
        layout->addRow(QStringLiteral("Microphone"), microphones_);
        // Filled with an empty list first, so the stored choice shows before the sound server
        // answers.
        fillMicrophones(defaults, {});
        // activated fires only on a user's choice. The item data is the stable name; choosing
        // System default stores empty strings under both keys.
        connect(microphones_, &QComboBox::activated, this, [this, &defaults](int index) {
            const QString name = microphones_->itemData(index).toString();
            defaults.setString(PersonalSection::microphoneKey, name.toStdString());
            defaults.setString(
                PersonalSection::microphoneNameKey,
                name.isEmpty() ? std::string() : microphones_->itemText(index).toStdString());
            (void)defaults.synchronize();
        });
        if (personal.listMicrophones) {
            // The answer may come after the window is gone; the QPointer is then null and the
            // answer is dropped. An empty optional leaves the list as it is.
            QPointer<SettingsWindowWidget> self(this);
            personal.listMicrophones(
                [self, &defaults](std::optional<std::vector<PersonalSection::Microphone>> found) {
                    if (self && found) self->fillMicrophones(defaults, *found);
                });
        }

        auto* sounds = new QCheckBox(QStringLiteral("Play start, stop and error sounds"));
        sounds->setObjectName(QStringLiteral("sounds"));
        sounds->setChecked(defaults.boolForKey(PersonalSection::soundsKey));
        layout->addRow(nullptr, sounds);
        connect(sounds, &QCheckBox::clicked, this, [&defaults](bool checked) {
            defaults.setBool(PersonalSection::soundsKey, checked);
            (void)defaults.synchronize();
        });
        return page;
    }

    // "System default" first, then the inputs by their names; a chosen one that is not there
    // is shown as such rather than replaced.
    void fillMicrophones(UserDefaults& defaults,
                         const std::vector<PersonalSection::Microphone>& inputs) {
        // For example, with "mic-a" stored under microphoneKey, "Desk Mic" stored as its name, and
        // no input named "mic-a", the list ends with "Desk Mic (not connected)", carrying "mic-a"
        // as its data, and selects it.
        const QString chosen =
            text(defaults.stringForKey(PersonalSection::microphoneKey).value_or(""));
        microphones_->clear();
        microphones_->addItem(QString::fromLatin1(PersonalSection::systemDefault), QString());
        for (const auto& input : inputs) {
            microphones_->addItem(text(input.description), text(input.name));
        }
        if (!chosen.isEmpty() && microphones_->findData(chosen) < 0) {
            const std::string shown =
                defaults.stringForKey(PersonalSection::microphoneNameKey).value_or("");
            microphones_->addItem(
                (shown.empty() ? chosen : text(shown)) + QStringLiteral(" (not connected)"),
                chosen);
        }
        // Where nothing matches, std::max turns findData's -1 into 0, System default.
        microphones_->setCurrentIndex(std::max(0, microphones_->findData(chosen)));
    }

    MainLoop& loop_;
    // The model behind every control. Its onChange callback drives redraw.
    SettingsView form_;
    QTabWidget* tabs_ = nullptr;
    QComboBox* microphones_ = nullptr;
    QFormLayout* layout_ = nullptr;
    QLineEdit* baseURL_ = nullptr;
    QLineEdit* model_ = nullptr;
    QLineEdit* token_ = nullptr;
    QCheckBox* autoInsert_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* notice_ = nullptr;
    // The form-layout row of notice_, set by build.
    int noticeRow_ = 0;
    QLineEdit* language_ = nullptr;
    QPlainTextEdit* vocabulary_ = nullptr;
    QPushButton* transcriptSave_ = nullptr;
    QLabel* transcriptNotice_ = nullptr;
    // True only while redraw sets the transcript controls.
    bool redrawing_ = false;
};

// The widget has no parent. QPointer becomes null once Qt deletes it, for example after a close
// with WA_DeleteOnClose.
QtSettingsWindow::QtSettingsWindow(SettingsStore& settings, MainLoop& loop,
                                   const PersonalSection* personal)
    : window_(new SettingsWindowWidget(settings, loop, personal)) {}

// A visible window is deleted by Qt when the user closes it; a hidden one is deleted here. A null
// window_ means it is already gone.
QtSettingsWindow::~QtSettingsWindow() {
    if (!window_) return;
    if (window_->isVisible()) {
        window_->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        delete window_.data();
    }
}

void QtSettingsWindow::present() {
    if (!window_) return;
    // alignedRect centres the window's size in the screen's available area, which excludes panels.
    // With no primary screen, the window keeps its position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window_->size(),
                                                 screen->availableGeometry()));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The form reports the change through onChange, and the notice is drawn by redraw.
void QtSettingsWindow::showNotice(const std::string& text) {
    if (window_) window_->form().showNotice(text);
}

QWidget* QtSettingsWindow::window() const {
    return window_.data();
}

QFormLayout* QtSettingsWindow::formLayout() const {
    return window_ ? &window_->formLayout() : nullptr;
}

SettingsView* QtSettingsWindow::form() const {
    return window_ ? &window_->form() : nullptr;
}

// settings and loop are captured by reference, and personal by value. The pointer handed to each
// window is used only while the window is built. Its lambdas keep the UserDefaults the section
// names, not the section itself.
SettingsWindowFactory makeQtSettingsWindowFactory(SettingsStore& settings, MainLoop& loop,
                                                  std::optional<PersonalSection> personal) {
    return [&settings, &loop, personal]() -> std::shared_ptr<SettingsWindowHandle> {
        auto window =
            std::make_shared<QtSettingsWindow>(settings, loop, personal ? &*personal : nullptr);
        window->present();
        return window;
    };
}

}  // namespace plim::linux_desktop
