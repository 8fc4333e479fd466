/*
 * Checks InventedPhrases::isInvented against a table of replies. A whole reply equal to a known
 * phrase counts as invented regardless of case, surrounding spaces or end punctuation. Longer text
 * that only starts with one, empty text and bare punctuation do not count. Each row runs under
 * SCOPED_TRACE, so a failure names its reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcription/InventedPhrases.hpp"

namespace plim {
namespace {

TEST(InventedPhrases, AWholeReplyThatIsOneOfThemIsKnownHoweverItIsWritten) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"Thank you.", true},
        {"  thank you  ", true},
        {"THANK YOU!", true},
        {"Thanks for watching!", true},
        {"thanks for watching", true},
        {"you", true},
        {"Untertitel im Auftrag des ZDF, 2017", true},
        {"ご視聴ありがとうございました", true},
        // Real dictation that merely contains one, or is close to one, is the user's.
        {"Thank you for the report, I will read it tonight.", false},
        {"Thank you all", false},
        {"You", true},
        {"Your turn.", false},
        {"", false},
        {" .!? ", false},
    };
    for (const auto& [reply, invented] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(InventedPhrases::isInvented(reply), invented);
    }
}

}  // namespace
}  // namespace plim
