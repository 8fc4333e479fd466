/*
 * Pins the user-facing sentence of each error kind character for character. The first test builds
 * PlimError values, including extreme numeric codes and empty details, and requires that
 * errorDescription and the free describe function return the same text. The second wraps recorder,
 * accessibility and platform errors in Error and checks that describe picks the right sentence for
 * each.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/Error.hpp"
#include "sim/SimSentences.hpp"

namespace plim {
namespace {

TEST(PlimError, SentencesCharacterForCharacter) {
    // The 64-bit limits show the status is printed in full as a signed number, with no clamping or
    // range check.
    const std::vector<std::pair<PlimError, std::string>> table{
        {PlimError::serverStatus(404), "The transcription endpoint returned HTTP 404."},
        {PlimError::serverStatus(-1), "The transcription endpoint returned HTTP -1."},
        {PlimError::serverStatus(std::numeric_limits<std::int64_t>::max()),
         "The transcription endpoint returned HTTP 9223372036854775807."},
        {PlimError::serverStatus(std::numeric_limits<std::int64_t>::min()),
         "The transcription endpoint returned HTTP -9223372036854775808."},
        {PlimError::network(""), "The transcription request failed: "},
        {PlimError::network("Connection refused."),
         "The transcription request failed: Connection refused."},
        {PlimError::network("Could not resolve host"),
         "The transcription request failed: Could not resolve host"},
        {sim::keychainError(-25308), "Keychain error -25308."},
        {sim::keychainError(0), "Keychain error 0."},
        {sim::keychainError(std::numeric_limits<std::int32_t>::min()),
         "Keychain error -2147483648."},
        {sim::keychainError(std::numeric_limits<std::int32_t>::max()),
         "Keychain error 2147483647."},
        {PlimError::missingToken(), "Add a transcription token in Settings."},
        {PlimError::invalidEndpoint(), "The transcription base URL or model is invalid."},
        {PlimError::insecureEndpoint(), "Use HTTPS, except for a loopback endpoint."},
        {PlimError::emptyTranscript(), "No speech was transcribed."},
        {PlimError::fileTooLarge(), "The recording is too large to upload."},
        {PlimError::invalidResponse(), "The transcription endpoint returned an invalid response."},
        {PlimError::requestTimedOut(),
         "Transcription timed out after 60 seconds. Check the endpoint and network connection."},
        {PlimError::invalidLanguage(),
         "The transcription language is not a two-letter language code, such as en or de. Leave "
         "it empty to have it detected."},
        {PlimError::vocabularyTooLong(),
         "The vocabulary is too long: keep it within 800 characters."},
    };
    // Both ways of getting the text are checked on every row, so they cannot drift apart for any
    // kind.
    for (const auto& [error, sentence] : table) {
        EXPECT_EQ(error.errorDescription(), sentence);
        EXPECT_EQ(describe(error), sentence);
    }
}

TEST(Error, EveryKindDescribesItselfWithItsOwnSentence) {
    // Each row builds an Error straight from a recorder, accessibility or platform value, so Error
    // must accept each of these without an explicit wrapper.
    const std::vector<std::pair<Error, std::string>> table{
        {RecorderError::failed("Connection refused"),
         "Plim could not start the microphone: Connection refused"},
        {RecorderError::unavailable(), "Plim could not start the microphone."},
        {RecorderError::permissionDenied(sim::microphoneGuidance),
         "Microphone permission is denied. Enable Plim in System Settings > Privacy & Security > "
         "Microphone."},
        {RecorderError::interrupted("the microphone was removed."),
         "The recording stopped early: the microphone was removed."},
        {RecorderError::unfinished("the file could not be written: No space left on device."),
         "Plim could not save the recording: the file could not be written: No space left on "
         "device."},
        {AccessibilityError::notTrusted(sim::accessibilityGuidance),
         "Allow Plim in System Settings > Privacy & Security > Accessibility."},
        {AccessibilityError::noFocusedApplication(), "No target application is active."},
        {PlatformError{"The file could not be read."}, "The file could not be read."},
    };
    for (const auto& [error, sentence] : table) EXPECT_EQ(describe(error), sentence);
}

}  // namespace
}  // namespace plim
