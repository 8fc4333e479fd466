#pragma once

// The simulated platform's own words for the failures whose sentence the platform supplies:
// the sentences the program shows on the desktop it was first written for, kept here so that
// the core's tests check them character for character.

#include <string>

#include "core/PlimError.hpp"
#include "platform/SecretStore.hpp"

namespace plim::sim {

inline constexpr const char* microphoneGuidance =
    "Enable Plim in System Settings > Privacy & Security > Microphone.";
inline constexpr const char* accessibilityGuidance =
    "Allow Plim in System Settings > Privacy & Security > Accessibility.";

inline std::string keychainSentence(SecretStatus status) {
    return "Keychain error " + std::to_string(status) + ".";
}

// The keychain error as the simulated secret store words it.
inline PlimError keychainError(SecretStatus status) {
    return PlimError::keychain(status, keychainSentence(status));
}

}  // namespace plim::sim
