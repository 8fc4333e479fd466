#include "settings/SettingsView.hpp"

#include <utility>

namespace plim {

// Shared with the callbacks queued on the loop, so one that runs after the form is gone finds
// no form to redraw.
struct SettingsView::Redraw {
    std::function<void()> callback;
    bool pending = false;

    void run() const {
        if (callback) callback();
    }
};

SettingsView::SettingsView(SettingsStore& settings, MainLoop& loop)
    : settings_(settings), loop_(loop), redraw_(std::make_shared<Redraw>()) {
    subscription_ = settings_.subscribe([this] {
        if (redraw_->pending) return;
        redraw_->pending = true;
        loop_.post([weak = std::weak_ptr<Redraw>(redraw_)] {
            auto redraw = weak.lock();
            if (!redraw) return;
            redraw->pending = false;
            redraw->run();
        });
    });
}

SettingsView::~SettingsView() = default;

void SettingsView::setOnChange(std::function<void()> redraw) {
    redraw_->callback = std::move(redraw);
}

void SettingsView::changed() {
    redraw_->run();
}

void SettingsView::setBaseURL(std::string value) {
    settings_.setBaseURL(std::move(value));
}

void SettingsView::setModel(std::string value) {
    settings_.setModel(std::move(value));
}

void SettingsView::setAutoInsert(bool value) {
    settings_.setAutoInsert(value);
}

void SettingsView::setToken(std::string value) {
    if (value == token_) return;
    token_ = std::move(value);
    tokenUnread_ = false;
    changed();
}

void SettingsView::appear() {
    if (settings_.tokenIsLocked()) {
        // The keyring asks for its password in a prompt of its own; the window stays live
        // meanwhile, its token field empty (and "unknown") until the answer.
        token_.clear();
        tokenUnread_ = true;
        changed();
        settings_.unlockToken(
            [this, form = std::weak_ptr<Redraw>(redraw_)](Status<PlimError> unlocked) {
                // Gone, dismissed, or typed over meanwhile: nothing to show.
                if (form.expired() || !unlocked || !tokenUnread_) return;
                readToken();
            });
        return;
    }
    readToken();
}

void SettingsView::readToken() {
    auto stored = settings_.token();
    token_ = stored.ok() && stored.value() ? *stored.value() : std::string();
    tokenUnread_ = !stored.ok();
    changed();
}

void SettingsView::launchAtLoginToggled(bool wanted) {
    auto status = settings_.setLaunchAtLogin(wanted);
    notice_ = status ? std::string() : status.error().description;
    changed();
}

void SettingsView::save() {
    if (tokenUnread_ || !settings_.tokenIsLocked()) {
        auto status = tokenUnread_ ? settings_.saveKeepingToken() : settings_.save(token_);
        showOutcome(status);
        return;
    }
    // Storing the token would wait for the keyring's prompt on the main thread: it is asked to
    // unlock first, without waiting. The save is the one clicked, even if the window has
    // closed by the time the password is typed.
    if (unlocking_) return;
    unlocking_ = true;
    settings_.unlockToken([this, form = std::weak_ptr<Redraw>(redraw_), &settings = settings_,
                           token = token_](Status<PlimError> unlocked) {
        // Dismissed: the values are the user's all the same; the token waits for an open
        // keyring, and the notice says why.
        Status<Error> status = unlocked ? settings.save(token) : settings.saveKeepingToken();
        if (status && !unlocked) status = Error{unlocked.error()};
        if (form.expired()) return;
        unlocking_ = false;
        showOutcome(status);
    });
}

void SettingsView::showOutcome(const Status<Error>& status) {
    notice_ = status ? std::string(savedNotice) : describe(status.error());
    changed();
}

}  // namespace plim
