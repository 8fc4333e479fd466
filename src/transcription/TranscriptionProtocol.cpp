#include "transcription/TranscriptionProtocol.hpp"

#include <nlohmann/json.hpp>

#include "core/UnicodeText.hpp"

namespace plim {

std::string transcriptionURL(std::string_view baseURL) {
    std::string url(baseURL);
    if (url.empty() || url.back() != '/') url += '/';
    return url + "audio/transcriptions";
}

namespace {

// A reply that cannot be read came from a server having a bad moment (a proxy's error page, a
// cut-off body): the same recording, sent again, may well be read.
Error unreadableReply(const char* why) {
    return Error{
        PlatformError{std::string("The transcription reply could not be read: ") + why, true}};
}

}  // namespace

Result<std::string, Error> decodeTranscript(std::string_view body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded()) {
        return unreadableReply("it is not valid JSON.");
    }
    if (!reply.is_object()) {
        return unreadableReply("it is not a JSON object.");
    }
    const auto text = reply.find("text");
    if (text == reply.end() || !text->is_string()) {
        return unreadableReply("it has no \"text\" string.");
    }
    const std::string_view trimmed =
        trimmingWhitespaceAndNewlines(text->get_ref<const std::string&>());
    if (trimmed.empty()) return Error{PlimError::emptyTranscript()};
    return std::string(trimmed);
}

Error oversizedReply() {
    return unreadableReply("it is too large.");
}

}  // namespace plim
