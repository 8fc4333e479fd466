#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "core/Error.hpp"
#include "core/Result.hpp"

namespace plim {

// The application's persistent settings by key, with a registration domain of defaults that
// lives in memory only: it is never written, and a stored value always wins over it.
//
// A stored value that is not of the type asked for (another tool wrote a number, a list or an
// unparsable flag under the key) reads as if it were missing, so the registered default
// answers: the program never starts from a value it cannot use.
class UserDefaults {
public:
    using Value = std::variant<std::string, bool>;

    virtual ~UserDefaults() = default;

    // Adds `defaults` to the registration domain, replacing earlier registrations of a key.
    virtual void registerDefaults(const std::map<std::string, Value>& defaults) = 0;

    // The stored text, else the registered text; nothing when neither exists.
    virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
    // The stored flag, else the registered flag; false when neither exists.
    virtual bool boolForKey(const std::string& key) = 0;

    // Store a value so it outlives the process. A write on its own reports nothing; whoever
    // must know that it was kept asks synchronize().
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    // Whether every value set so far is in storage. A store kept in a file can fail where the
    // platform's defaults database cannot (a folder that cannot be written, a full disk); the
    // error then names where the values could not be kept. Values not yet kept stay set, and
    // each later call tries to store them again.
    virtual Status<PlatformError> synchronize() = 0;
};

// The in-memory registration domain, shared by the adapters.
class RegisteredDefaults {
public:
    void add(const std::map<std::string, UserDefaults::Value>& defaults) {
        for (const auto& [key, value] : defaults) values_.insert_or_assign(key, value);
    }
    std::optional<std::string> string(const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
        return std::nullopt;
    }
    bool boolean(const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return false;
        const auto* flag = std::get_if<bool>(&it->second);
        return flag != nullptr && *flag;
    }

private:
    std::map<std::string, UserDefaults::Value> values_;
};

}  // namespace plim
