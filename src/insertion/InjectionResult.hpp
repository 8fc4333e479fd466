#pragma once

#include <string>

namespace plim {

// What insertion did with a transcript. `copied` carries the sentence that tells the user why
// the transcript was left on the clipboard instead.
struct InjectionResult {
    enum class Case { inserted, copied };

    static InjectionResult inserted() { return {Case::inserted, {}}; }
    static InjectionResult copied(std::string reason) { return {Case::copied, std::move(reason)}; }

    Case kind = Case::inserted;
    std::string reason;

    friend bool operator==(const InjectionResult&, const InjectionResult&) = default;
};

}  // namespace plim
