#include "transcription/InventedPhrases.hpp"

#include <array>
#include <string>

namespace plim::InventedPhrases {

namespace {

// Every phrase with where it was seen. "silence": the reply to a recording of a quiet room;
// "noise": to fan, traffic or keyboard noise without a voice; "credits": a subtitler's closing
// line that models reproduce for either. Written as the model writes them; compared loosely.
struct Phrase {
    std::string_view text;
    std::string_view seen;
};
constexpr std::array phrases{
    Phrase{"Thank you.", "silence, noise"},
    Phrase{"Thank you very much.", "silence"},
    Phrase{"Thanks for watching!", "silence, credits"},
    Phrase{"Thank you for watching.", "silence, credits"},
    Phrase{"Thank you for watching!", "silence, credits"},
    Phrase{"Thanks for watching and see you next time.", "silence, credits"},
    Phrase{"Please subscribe to my channel.", "noise, credits"},
    Phrase{"Don't forget to like and subscribe.", "noise, credits"},
    Phrase{"Subtitles by the Amara.org community", "silence, credits"},
    Phrase{"Transcription by CastingWords", "silence, credits"},
    Phrase{"you", "silence: the shortest reply to a quiet room"},
    Phrase{"Bye.", "silence"},
    Phrase{"Bye-bye.", "silence"},
    Phrase{"I'm going to go ahead and start.", "noise"},
    Phrase{"Sous-titres réalisés par la communauté d'Amara.org", "silence, credits (French)"},
    Phrase{"Sous-titrage Société Radio-Canada", "silence, credits (French)"},
    Phrase{"Untertitel im Auftrag des ZDF, 2017", "silence, credits (German)"},
    Phrase{"Untertitel der Amara.org-Community", "silence, credits (German)"},
    Phrase{"Продолжение следует...", "silence (Russian)"},
    Phrase{"ご視聴ありがとうございました", "silence (Japanese)"},
    Phrase{"字幕由Amara.org社区提供", "silence, credits (Chinese)"},
    Phrase{"Gracias por ver el video.", "silence, credits (Spanish)"},
};

// Letters and digits only, ASCII lowercased; other text (accents, scripts without case) as
// it is. "Thanks for watching!" and "thanks for watching" read the same.
std::string loosely(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            kept.push_back(c);
        } else if (byte >= 'A' && byte <= 'Z') {
            kept.push_back(static_cast<char>(byte - 'A' + 'a'));
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            kept.push_back(c);
        }
    }
    return kept;
}

}  // namespace

bool isInvented(std::string_view transcript) {
    const std::string reply = loosely(transcript);
    if (reply.empty()) return false;
    for (const Phrase& phrase : phrases) {
        if (loosely(phrase.text) == reply) return true;
    }
    return false;
}

}  // namespace plim::InventedPhrases
