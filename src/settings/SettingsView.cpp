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

SettingsView::~SettingsView() {
    // A read still under way sends nothing more to the store.
    reading_.request_stop();
}

void SettingsView::setOnChange(std::function<void()> redraw) {
    redraw_->callback = std::move(redraw);
}

void SettingsView::showNotice(std::string text) {
    notice_ = std::move(text);
    changed();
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

void SettingsView::setLanguage(std::string value) {
    settings_.setLanguage(std::move(value));
}

void SettingsView::setVocabulary(std::string value) {
    settings_.setVocabulary(std::move(value));
}

void SettingsView::setToken(std::string value) {
    if (value == token_) return;
    token_ = std::move(value);
    tokenUnread_ = false;
    changed();
}

void SettingsView::appear() {
    // The secret store answers later (after its own prompt when the keyring is locked); the
    // window stays live meanwhile, its token field empty and "unknown" until the answer.
    tokenUnread_ = true;
    if (!token_.empty()) {
        token_.clear();
        changed();
    }
    settings_.tokenIsLocked(reading_.get_token(),
                            [this, form = std::weak_ptr<Redraw>(redraw_)](bool locked) {
                                // Gone, or typed over meanwhile: nothing to show.
                                if (form.expired() || !tokenUnread_) return;
                                if (!locked) return readToken();
                                settings_.unlockToken([this, form](Status<PlimError> unlocked) {
                                    if (form.expired() || !unlocked || !tokenUnread_) return;
                                    readToken();
                                });
                            });
}

void SettingsView::readToken() {
    settings_.token(reading_.get_token(),
                    [this, form = std::weak_ptr<Redraw>(redraw_)](
                        Result<std::optional<std::string>, PlimError> stored) {
                        if (form.expired() || !tokenUnread_) return;
                        token_ = stored.ok() && stored.value() ? *stored.value() : std::string();
                        tokenUnread_ = !stored.ok();
                        changed();
                    });
}

void SettingsView::launchAtLoginToggled(bool wanted) {
    auto status = settings_.setLaunchAtLogin(wanted);
    notice_ = status ? std::string() : status.error().description;
    changed();
}

void SettingsView::save() {
    if (saving_) return;
    if (tokenUnread_) return showOutcome(settings_.saveKeepingToken());
    saving_ = true;
    changed();
    // The save is the one clicked, even if the window has closed by the time the keyring
    // answers: what runs then touches the store only, and the form only while it is there.
    auto finish = [this, form = std::weak_ptr<Redraw>(redraw_)](const Status<Error>& status) {
        if (form.expired()) return;
        saving_ = false;
        showOutcome(status);
    };
    settings_.tokenIsLocked({}, [&settings = settings_, token = token_,
                                 finish = std::move(finish)](bool locked) mutable {
        if (!locked) return settings.save(token, std::move(finish));
        // Asked to unlock first: the store's write would prompt as well, but a dismissed prompt
        // must still leave the values saved.
        settings.unlockToken([&settings, token = std::move(token),
                              finish = std::move(finish)](Status<PlimError> unlocked) mutable {
            if (unlocked) return settings.save(token, std::move(finish));
            // Dismissed: the values are the user's all the same; the token waits for an open
            // keyring, and the notice says why.
            Status<Error> status = settings.saveKeepingToken();
            if (status) status = Error{unlocked.error()};
            finish(status);
        });
    });
}

void SettingsView::showOutcome(const Status<Error>& status) {
    notice_ = status ? std::string(savedNotice) : describe(status.error());
    changed();
}

}  // namespace plim
