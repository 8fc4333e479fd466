/*
 * Keeps the user's settings in memory, loaded from the user defaults and the login item at
 * construction, and writes them back only when saved. Every setter goes through assign, which
 * tells each subscribed observer before the value changes. Observers live in a map shared with the
 * Subscription handles, which reach it through a weak pointer, so a handle that outlives the store
 * cancels without effect. save writes the defaults at once, then hands the token to the keychain
 * and reports the first failure once the store answers; the token queries pass straight to
 * Keychain under the one token account.
 */
#include "settings/SettingsStore.hpp"

#include <vector>

#include "settings/Keychain.hpp"

namespace plim {

// Shared by the store and its handles; ids start at 1 so that 0 marks a handle with no
// subscription.
struct SettingsStore::Subscription::Observers {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextId = 1;
};

// The source is left with an empty pointer and id 0, so its own destructor removes nothing.
SettingsStore::Subscription::Subscription(Subscription&& other) noexcept
    : observers_(std::move(other.observers_)), id_(other.id_) {
    other.id_ = 0;
}

SettingsStore::Subscription& SettingsStore::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // This handle's current subscription goes first; otherwise its callback would stay
        // registered with no handle left to remove it.
        cancel();
        observers_ = std::move(other.observers_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

SettingsStore::Subscription::~Subscription() {
    cancel();
}

void SettingsStore::Subscription::cancel() {
    // Once the store is gone the lock fails and there is nothing to erase; erasing an id already
    // gone leaves the map unchanged.
    if (auto observers = observers_.lock()) observers->callbacks.erase(id_);
    observers_.reset();
    id_ = 0;
}

namespace {

bool isEnabled(LoginItemStatus status) {
    return status == LoginItemStatus::enabled;
}

}  // namespace

SettingsStore::SettingsStore(UserDefaults& defaults, SecretStore& secrets, LoginItem& loginItem)
    : defaults_(defaults),
      secrets_(secrets),
      loginItem_(loginItem),
      observers_(std::make_shared<Subscription::Observers>()) {
    defaults_.registerDefaults({
        {baseURLKey, std::string(defaultBaseURL)},
        {modelKey, std::string(defaultModel)},
        {autoInsertKey, defaultAutoInsert},
        {languageKey, std::string()},
        {vocabularyKey, std::string()},
    });
    // A stored value of the wrong type (say a number under "baseURL") reads as the registered
    // default, so the store always starts from usable texts and a real flag.
    baseURL_ = defaults_.stringForKey(baseURLKey).value_or(defaultBaseURL);
    model_ = defaults_.stringForKey(modelKey).value_or(defaultModel);
    autoInsert_ = defaults_.boolForKey(autoInsertKey);
    language_ = defaults_.stringForKey(languageKey).value_or("");
    vocabulary_ = defaults_.stringForKey(vocabularyKey).value_or("");
    // Read from the platform, never from the defaults; any status other than enabled reads as off.
    launchAtLogin_ = isEnabled(loginItem_.status());
}

SettingsStore::~SettingsStore() = default;

SettingsStore::Subscription SettingsStore::subscribe(std::function<void()> objectWillChange) {
    // Ids only grow, so an erased id is not handed out again and a stale handle cannot remove a
    // later subscription.
    std::uint64_t id = observers_->nextId++;
    observers_->callbacks.emplace(id, std::move(objectWillChange));
    return Subscription(observers_, id);
}

template <class T>
void SettingsStore::assign(T& property, T value) {
    // A copy, so an observer may unsubscribe (or subscribe another) while being told.
    std::vector<std::function<void()>> callbacks;
    for (const auto& [id, callback] : observers_->callbacks) callbacks.push_back(callback);
    for (const auto& callback : callbacks) callback();
    // Assigned after every callback has run, so observers see the old value; they are told even
    // when the new value equals the old one.
    property = std::move(value);
}

void SettingsStore::setBaseURL(std::string value) {
    assign(baseURL_, std::move(value));
}
void SettingsStore::setModel(std::string value) {
    assign(model_, std::move(value));
}
void SettingsStore::setAutoInsert(bool value) {
    assign(autoInsert_, value);
}
void SettingsStore::setLanguage(std::string value) {
    assign(language_, std::move(value));
}
void SettingsStore::setVocabulary(std::string value) {
    assign(vocabulary_, std::move(value));
}

// The setters' results are not checked; only synchronize reports whether the values were kept.
Status<PlatformError> SettingsStore::writeValues() {
    defaults_.setString(baseURLKey, baseURL_);
    defaults_.setString(modelKey, model_);
    defaults_.setBool(autoInsertKey, autoInsert_);
    defaults_.setString(languageKey, language_);
    defaults_.setString(vocabularyKey, vocabulary_);
    // A settings file can fail to take the values; the user hears of it rather than finding
    // the old settings back at the next start.
    return defaults_.synchronize();
}

Status<Error> SettingsStore::saveKeepingToken() {
    const Status<PlatformError> kept = writeValues();
    // The platform error is wrapped in the general Error type.
    if (!kept) return Error{kept.error()};
    return Ok{};
}

void SettingsStore::save(const std::string& token, std::function<void(Status<Error>)> done) {
    Status<PlatformError> kept = writeValues();
    // An empty stop token: nothing can stop this keychain call, so the save runs to its end.
    Keychain::save(secrets_, token, tokenAccount, {},
                   [kept = std::move(kept), done = std::move(done)](Status<PlimError> stored) {
                       // The defaults' failure is checked first, so it is the one returned when
                       // both fail.
                       if (!kept) return done(Error{kept.error()});
                       if (!stored) return done(Error{stored.error()});
                       done(Ok{});
                   });
}

Status<PlatformError> SettingsStore::setLaunchAtLogin(bool enabled) {
    Status<PlatformError> request =
        enabled ? loginItem_.registerItem() : loginItem_.unregisterItem();
    // Returning before assign leaves launchAtLogin_ unchanged and tells no observer.
    if (!request) return request;
    // Registered but awaiting the user's approval reads as off.
    assign(launchAtLogin_, isEnabled(loginItem_.status()));
    return Ok{};
}

Result<EndpointConfiguration, PlimError> SettingsStore::configuration() {
    auto endpoint = EndpointConfiguration::make(baseURL_, model_);
    if (!endpoint) return endpoint;
    // Language and vocabulary hints are attached only to an endpoint that make accepted; make's
    // error is returned as it came.
    return std::move(endpoint).value().withHints(language_, vocabulary_);
}

void SettingsStore::token(std::stop_token stop, TokenAnswer answer) {
    Keychain::read(secrets_, tokenAccount, std::move(stop), std::move(answer));
}

void SettingsStore::tokenIsLocked(std::stop_token stop, std::function<void(bool)> answer) {
    Keychain::isLocked(secrets_, tokenAccount, std::move(stop), std::move(answer));
}

void SettingsStore::tokenExists(std::stop_token stop,
                                std::function<void(std::optional<bool>)> answer) {
    Keychain::contains(secrets_, tokenAccount, std::move(stop), std::move(answer));
}

void SettingsStore::unlockToken(std::function<void(Status<PlimError>)> answer) {
    Keychain::unlock(secrets_, tokenAccount, std::move(answer));
}

}  // namespace plim
