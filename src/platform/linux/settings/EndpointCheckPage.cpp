/*
 * Builds the settings page that tries the endpoint fields as currently typed: a description, the
 * button and a dimmed, selectable notice line, stacked vertically. A click calls check, which
 * passes the form's current values to EndpointCheck and shows a waiting notice; the answer then
 * replaces the notice and re-enables the button.
 */
#include "platform/linux/settings/EndpointCheckPage.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "transcription/EndpointCheck.hpp"

namespace plim::linux_desktop {

EndpointCheckPage::EndpointCheckPage(SettingsView& form, MainLoop& loop,
                                     const std::filesystem::path& temporaryDirectory)
    : form_(form), check_(std::make_unique<EndpointCheck>(loop, temporaryDirectory)) {
    auto* layout = new QVBoxLayout(this);
    auto* about = new QLabel(QStringLiteral(
        "Sends half a second of silence to the Base URL with the Model and Token as typed in "
        "the first section, without saving them."));
    about->setWordWrap(true);
    button_ = new QPushButton(QString::fromUtf8(buttonTitle));
    button_->setObjectName(QStringLiteral("checkEndpoint"));
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    notice_ = new QLabel;
    notice_->setObjectName(QStringLiteral("checkNotice"));
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The notice takes the placeholder text colour so it reads as secondary to the fields above.
    QPalette dimmed = notice_->palette();
    dimmed.setColor(QPalette::WindowText, dimmed.color(QPalette::PlaceholderText));
    notice_->setPalette(dimmed);
    layout->addWidget(about);
    layout->addWidget(button_);
    layout->addWidget(notice_);
    layout->addStretch();
    connect(button_, &QPushButton::clicked, this, [this] { check(); });
}

EndpointCheckPage::~EndpointCheckPage() = default;

void EndpointCheckPage::check() {
    // The page may go before the answer comes; the check drops the answer then.
    const bool started = check_->start(form_.baseURL(), form_.model(), form_.token(),
                                       [this](const std::string& notice) {
                                           notice_->setText(QString::fromStdString(notice));
                                           button_->setEnabled(true);
                                       });
    // When start refuses, the button and the notice stay as they were.
    if (!started) return;
    // The button is disabled after start returns, and the answer callback turns it back on.
    button_->setEnabled(false);
    notice_->setText(QString::fromUtf8(checkingNotice));
}

}  // namespace plim::linux_desktop
