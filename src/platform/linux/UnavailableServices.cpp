/*
 * Implements each dictation service so that it reports, in a sentence a person can read, that it
 * cannot do its work, and the rest of the program keeps running. The recorder and the settings
 * store fail outright. The focus service captures an empty target and puts any text on the
 * clipboard. The transcriber answers through the main loop, and the HUD and settings-window
 * factories build a panel that does nothing and a non-modal notice.
 */
#include "platform/linux/UnavailableServices.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

namespace plim::linux_desktop {

Status<RecorderError> UnavailableRecorder::start(const std::filesystem::path&) {
    return RecorderError::failed("the audio recorder is not built in yet.");
}

Result<EndpointConfiguration, PlimError> UnavailableSettings::configuration() {
    return PlimError::network("the settings store is not built in yet.");
}

Result<std::optional<std::string>, PlimError> UnavailableSettings::token() {
    // An empty optional is a success rather than an error: there is no token, and no failure is
    // reported.
    return std::optional<std::string>();
}

Result<FocusTarget, AccessibilityError> UnavailableFocus::capture() {
    return FocusTarget{};
}

void UnavailableFocus::copy(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

InjectionResult UnavailableFocus::insert(const std::string& text, const FocusTarget&) {
    copy(text);
    return InjectionResult::copied(
        "Typing into other applications is not built in yet; the transcript is on the clipboard.");
}

void UnavailableTranscriber::transcribe(const std::filesystem::path&, const EndpointConfiguration&,
                                        const std::string&, std::stop_token, Completion done) {
    // Posting moves the completion onto the main loop, so done never runs inside the caller's own
    // call to transcribe.
    loop_.post([done = std::move(done)] {
        done(Error{PlatformError{"The transcription client is not built in yet."}});
    });
}

namespace {

class NoHUD final : public DictationHUD {
public:
    void show() override {}
    void hide() override {}
};

class NoticeWindow final : public SettingsWindowHandle {
public:
    NoticeWindow() {
        box_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Plim Settings"),
                               QStringLiteral("The settings window is not built in yet."),
                               QMessageBox::Ok);
        // With delete-on-close Qt frees the box when the user closes it; the QPointer then becomes
        // null, so the destructor skips it.
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setModal(false);
        box_->show();
    }
    ~NoticeWindow() override {
        if (box_) box_->close();
    }

private:
    QPointer<QMessageBox> box_;
};

}  // namespace

DictationHUDFactory unavailableHUD() {
    return [](std::function<double()>, std::function<void()>) { return std::make_unique<NoHUD>(); };
}

SettingsWindowFactory unavailableSettingsWindow() {
    return [] { return std::make_shared<NoticeWindow>(); };
}

}  // namespace plim::linux_desktop
