#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/MainLoop.hpp"
#include "settings/SettingsStore.hpp"

namespace plim {

// The settings form without its toolkit: what each control shows and what each control does.
// A toolkit form builds its controls from the titles below, forwards the user's edits to the
// matching operations and redraws every control from the getters whenever it is told that
// something changed. Main thread only.
class SettingsView {
public:
    // The window that hosts the form: title and fixed content size, in device-independent
    // pixels.
    static constexpr const char* windowTitle = "Plim Settings";
    static constexpr int contentWidth = 440;
    static constexpr int contentHeight = 310;

    // The controls' texts, top to bottom.
    static constexpr const char* headline = "OpenAI-compatible BYOK";
    static constexpr const char* baseURLTitle = "Base URL";
    static constexpr const char* modelTitle = "Model";
    static constexpr const char* tokenTitle = "Token";
    static constexpr const char* autoInsertTitle = "Auto-insert transcript";
    static constexpr const char* launchAtLoginTitle = "Launch at login";
    static constexpr const char* saveTitle = "Save settings";
    static constexpr const char* savedNotice = "Saved.";

    // Starts with an empty token and an empty notice. `settings` and `loop` must outlive the
    // form.
    SettingsView(SettingsStore& settings, MainLoop& loop);
    ~SettingsView();
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    // `redraw` runs after anything the form shows has changed: at once for the form's own
    // token and notice, and on the next turn of the loop for the store's values (the store
    // announces a change before it happens, and another form may have made it). Several store
    // changes in one turn lead to one redraw.
    void setOnChange(std::function<void()> redraw);

    const std::string& baseURL() const { return settings_.baseURL(); }
    const std::string& model() const { return settings_.model(); }
    bool autoInsert() const { return settings_.autoInsert(); }
    const std::string& language() const { return settings_.language(); }
    const std::string& vocabulary() const { return settings_.vocabulary(); }
    // Always the store's value: a failed toggle shows its former position after the redraw.
    bool launchAtLogin() const { return settings_.launchAtLogin(); }
    const std::string& token() const { return token_; }
    // The outcome of the last save or toggle; the form shows the line only while it has text.
    const std::string& notice() const { return notice_; }
    // A save waits for the secret store's answer; another click meanwhile does nothing.
    bool saving() const { return saving_; }

    // Edits of the base URL, the model, auto-insert, the language and the vocabulary change the
    // store at once (in memory only, until a save).
    void setBaseURL(std::string value);
    void setModel(std::string value);
    void setAutoInsert(bool value);
    void setLanguage(std::string value);
    void setVocabulary(std::string value);
    void setToken(std::string value);

    // The form came on screen: the token field shows the stored token once the secret store
    // answers, or nothing when none is stored or it cannot be read (that failure is not
    // reported). A locked keyring is asked to unlock without blocking; the field fills in once
    // it is.
    void appear();

    // Shows `text` in the notice line until the next save or toggle change replaces it.
    void showNotice(std::string text);

    // The "Launch at login" toggle was flipped to `wanted`.
    void launchAtLoginToggled(bool wanted);

    // "Save settings": the store's values and the token as typed are written. A token that could
    // not be read when the form appeared (a locked keyring, say) and was not typed over is left
    // as stored: the empty field stands for "unknown", and saving it would delete the token. A
    // locked keyring is asked to unlock first, without waiting; dismissed, the values are
    // written and the notice gives the keychain error. The notice comes once the store has
    // answered.
    void save();

private:
    void changed();
    void readToken();
    void showOutcome(const Status<Error>& status);

    struct Redraw;
    SettingsStore& settings_;
    MainLoop& loop_;
    std::shared_ptr<Redraw> redraw_;
    SettingsStore::Subscription subscription_;
    std::string token_;
    bool tokenUnread_ = false;
    bool saving_ = false;
    // Stops the token read of a form that has gone.
    std::stop_source reading_;
    std::string notice_;
};

}  // namespace plim
