// Reply decoding: whatever the body, an outcome and no crash; a transcript only from a JSON
// object whose "text" is a string, and then that string trimmed.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "core/UnicodeText.hpp"
#include "transcription/TranscriptionProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto outcome = plim::decodeTranscript(body);

    // An independent reading: strict JSON, then the rule.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const bool hasText = !json.is_discarded() && json.is_object() && json.contains("text") &&
                         json["text"].is_string();
    if (!outcome) {
        const std::string description = plim::describe(outcome.error());
        FUZZ_CHECK(!description.empty());
        if (hasText) {
            FUZZ_CHECK(
                plim::trimmingWhitespaceAndNewlines(json["text"].get<std::string>()).empty());
            FUZZ_CHECK(outcome.error() == plim::Error{plim::PlimError::emptyTranscript()});
        }
        return 0;
    }
    FUZZ_CHECK(hasText);
    const std::string& transcript = outcome.value();
    FUZZ_CHECK(!transcript.empty());
    FUZZ_CHECK(transcript == plim::trimmingWhitespaceAndNewlines(json["text"].get<std::string>()));
    // The transcript is text a field can take: it comes back from JSON, so it is valid UTF-8.
    FUZZ_CHECK(nlohmann::json(transcript).dump().size() >= transcript.size());
    return 0;
}
