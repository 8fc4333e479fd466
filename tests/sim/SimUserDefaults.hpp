#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/UserDefaults.hpp"

namespace plim::sim {

// What the simulated defaults keep across "launches": the stored values, including values of
// a type the program never writes (a number another tool put there).
struct SimDefaultsDomain {
    using Stored = std::variant<std::string, bool, double>;
    std::map<std::string, Stored> values;
    int writes = 0;
    // While set, writes do not reach storage and synchronize() fails with this sentence.
    std::optional<std::string> writeFailure;
};

// User defaults over a domain that outlives it: a new instance over the same domain is the
// next launch.
class SimUserDefaults final : public UserDefaults {
public:
    explicit SimUserDefaults(SimDefaultsDomain& domain) : domain_(domain) {}

    void registerDefaults(const std::map<std::string, Value>& defaults) override {
        registered_.add(defaults);
    }
    std::optional<std::string> stringForKey(const std::string& key) override {
        auto it = domain_.values.find(key);
        if (it != domain_.values.end()) {
            if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
        }
        return registered_.string(key);
    }
    bool boolForKey(const std::string& key) override {
        auto it = domain_.values.find(key);
        if (it != domain_.values.end()) {
            if (const auto* flag = std::get_if<bool>(&it->second)) return *flag;
        }
        return registered_.boolean(key);
    }
    void setString(const std::string& key, const std::string& value) override { write(key, value); }
    void setBool(const std::string& key, bool value) override { write(key, value); }
    Status<PlatformError> synchronize() override {
        if (domain_.writeFailure) return PlatformError{*domain_.writeFailure};
        for (auto& [key, value] : unsaved_) domain_.values.insert_or_assign(key, value);
        unsaved_.clear();
        return Ok{};
    }

private:
    void write(const std::string& key, SimDefaultsDomain::Stored value) {
        ++domain_.writes;
        if (domain_.writeFailure) {
            unsaved_.insert_or_assign(key, std::move(value));
        } else {
            domain_.values.insert_or_assign(key, std::move(value));
        }
    }

    std::map<std::string, SimDefaultsDomain::Stored> unsaved_;
    SimDefaultsDomain& domain_;
    RegisteredDefaults registered_;
};

}  // namespace plim::sim
