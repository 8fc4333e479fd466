#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/EndpointConfiguration.hpp"
#include "core/Error.hpp"
#include "core/PlimError.hpp"
#include "core/Result.hpp"
#include "platform/LoginItem.hpp"
#include "platform/SecretStore.hpp"
#include "platform/UserDefaults.hpp"
#include "settings/DictationSettings.hpp"

namespace plim {

// The user's configuration: endpoint, model, auto-insert, language and vocabulary in the user
// defaults, launch at
// login as the platform reports it, the token in the secret store. Edits are live in memory;
// only save(token) writes them. Main thread only.
class SettingsStore final : public DictationSettings {
public:
    static constexpr const char* baseURLKey = "baseURL";
    static constexpr const char* modelKey = "model";
    static constexpr const char* autoInsertKey = "autoInsert";
    static constexpr const char* languageKey = "language";
    static constexpr const char* vocabularyKey = "vocabulary";
    static constexpr const char* defaultBaseURL = "https://api.openai.com/v1";
    static constexpr const char* defaultModel = "gpt-transcribe";
    static constexpr bool defaultAutoInsert = true;
    // The one account the program keeps a secret under.
    static constexpr const char* tokenAccount = "transcription-token";

    // Registers the defaults and reads the stored values and the login-item status. The
    // ports must outlive the store.
    SettingsStore(UserDefaults& defaults, SecretStore& secrets, LoginItem& loginItem);
    ~SettingsStore() override;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Ends an observer's subscription when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void cancel();

    private:
        friend class SettingsStore;
        struct Observers;
        Subscription(std::weak_ptr<Observers> observers, std::uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_ = 0;
    };

    // `objectWillChange` runs before any property takes a new value (the property still holds
    // the old one), on every assignment.
    [[nodiscard]] Subscription subscribe(std::function<void()> objectWillChange);

    const std::string& baseURL() const { return baseURL_; }
    const std::string& model() const { return model_; }
    bool autoInsert() const override { return autoInsert_; }
    // Empty by default: the endpoint detects the language and has no vocabulary.
    const std::string& language() const { return language_; }
    const std::string& vocabulary() const { return vocabulary_; }
    // Changed only through setLaunchAtLogin, which asks the platform.
    bool launchAtLogin() const { return launchAtLogin_; }

    // Live edits: memory only, until save().
    void setBaseURL(std::string value);
    void setModel(std::string value);
    void setAutoInsert(bool value);
    void setLanguage(std::string value);
    void setVocabulary(std::string value);

    // Writes base URL, model, auto-insert, language and vocabulary to the user defaults exactly
    // as they stand, then
    // stores the token (an empty one deletes it). The token is stored even when the values
    // could not be kept; the first failure is returned: the defaults' PlatformError, else the
    // keychain's PlimError. The values are written before the call returns; `done` runs once
    // the secret store has answered, later, on the main thread (after an unlock prompt, when
    // the keyring is locked). A save runs to its end even when its caller has gone.
    void save(const std::string& token, std::function<void(Status<Error>)> done);
    // Writes the values only; the stored token stays as it is.
    Status<Error> saveKeepingToken();

    // Registers or unregisters the login item, then reads its status back. On failure the
    // platform's error is returned and launchAtLogin keeps its value.
    Status<PlatformError> setLaunchAtLogin(bool enabled);

    Result<EndpointConfiguration, PlimError> configuration() override;
    void token(std::stop_token stop, TokenAnswer answer) override;
    void tokenIsLocked(std::stop_token stop, std::function<void(bool)> answer) override;
    void tokenExists(std::stop_token stop,
                     std::function<void(std::optional<bool>)> answer) override;
    void unlockToken(std::function<void(Status<PlimError>)> answer) override;

private:
    Status<PlatformError> writeValues();
    template <class T>
    void assign(T& property, T value);

    UserDefaults& defaults_;
    SecretStore& secrets_;
    LoginItem& loginItem_;
    std::shared_ptr<Subscription::Observers> observers_;
    std::string baseURL_;
    std::string model_;
    bool autoInsert_ = defaultAutoInsert;
    std::string language_;
    std::string vocabulary_;
    bool launchAtLogin_ = false;
};

}  // namespace plim
