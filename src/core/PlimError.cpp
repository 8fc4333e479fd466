/*
 * Turns each PlimError case into the sentence shown to the user. The serverStatus, network and
 * keychain cases read their payload through accessors that use std::get, so each of them must
 * carry its own payload type.
 */
#include "core/PlimError.hpp"

#include "core/EndpointConfiguration.hpp"

namespace plim {

std::string PlimError::errorDescription() const {
    switch (case_) {
        case Case::serverStatus:
            // The 64-bit status goes in as decimal digits: 503 gives "The transcription endpoint
            // returned HTTP 503."
            return "The transcription endpoint returned HTTP " + std::to_string(statusCode()) + ".";
        case Case::network:
            return "The transcription request failed: " + networkDetail();
        case Case::keychain:
            // The secret store's own sentence is shown unchanged, with nothing added before or
            // after it.
            return std::get<KeychainFailure>(payload_).description;
        case Case::missingToken:
            return "Add a transcription token in Settings.";
        case Case::invalidEndpoint:
            return "The transcription base URL or model is invalid.";
        case Case::insecureEndpoint:
            return "Use HTTPS, except for a loopback endpoint.";
        case Case::emptyTranscript:
            return "No speech was transcribed.";
        case Case::fileTooLarge:
            return "The recording is too large to upload.";
        case Case::invalidResponse:
            return "The transcription endpoint returned an invalid response.";
        case Case::requestTimedOut:
            return "Transcription timed out after 60 seconds. Check the endpoint and network "
                   "connection.";
        case Case::invalidLanguage:
            return "The transcription language is not a two-letter language code, such as en or "
                   "de. Leave it empty to have it detected.";
        case Case::vocabularyTooLong:
            // The limit comes from maximumVocabularyLength, so the sentence follows that constant:
            // at 800 it reads "keep it within 800 characters."
            return "The vocabulary is too long: keep it within " +
                   std::to_string(maximumVocabularyLength) + " characters.";
    }
    // Reached only for a Case value outside the enumerators, which yields an empty sentence.
    return {};
}

}  // namespace plim
