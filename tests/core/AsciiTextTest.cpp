#include <gtest/gtest.h>

#include "core/AsciiText.hpp"

namespace plim {
namespace {

TEST(AsciiText, TrimsEveryAsciiSpaceAtTheEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\tCtrl+V\r\n", "Ctrl+V"},
        {"  Shift+Insert \t primary ", "Shift+Insert \t primary"},
        // A no-break space in UTF-8 or Latin-1 is text here, whatever the locale says.
        {"\xc2\xa0x\xa0", "\xc2\xa0x\xa0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asciiTrimmed(c.text), c.trimmed) << '"' << c.text << '"';
    }
}

TEST(AsciiText, LowersAsciiLettersAndLeavesOtherBytes) {
    EXPECT_EQ(asciiLowercase("Ctrl+Shift+AZ@[`{"), "ctrl+shift+az@[`{");
    EXPECT_EQ(asciiLowercase("\xc3\x89t\xc3\xa9 \xc0\xde"), "\xc3\x89t\xc3\xa9 \xc0\xde");
}

}  // namespace
}  // namespace plim
