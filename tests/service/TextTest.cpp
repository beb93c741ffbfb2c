// The one percent-decoder and the one tidying of outside text the whole
// service uses.
#include "service/Text.h"

#include <gtest/gtest.h>

using namespace sonvyr;

TEST(ServiceText, PercentEscapesDecodeTheSameEverywhere)
{
    struct Case
    {
        std::string raw;
        bool plusIsBlank;
        bool ok;
        std::string decoded;
    } cases[] = {
        {"caf%e9", false, true, "caf\xe9"},
        {"caf%C3%A9", false, true, "caf\xc3\xa9"},
        {"a+b%2B", false, true, "a+b+"},
        {"a+b%2B", true, true, "a b+"},
        {"%00%2f", false, true, std::string("\0/", 2)},
        {"", false, true, ""},
        {"%", false, false, ""},
        {"%4", true, false, ""},
        {"%zz", true, false, ""},
        {"ab%", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string decoded;
        EXPECT_EQ(PercentDecode(c.raw, c.plusIsBlank, &decoded), c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(decoded, c.decoded) << c.raw;
        }
    }
}

TEST(ServiceText, OutsideTextBecomesCleanUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\xc3\xa9 noir", "Caf\xc3\xa9 noir"},                     // UTF-8 stays
        {"Caf\xe9 noir", "Caf\xc3\xa9 noir"},                         // else Latin-1
        {"\xff\xfe" "Ab", "\xc3\xbf\xc3\xbe" "Ab"},                   // a stray byte order mark: Latin-1
        {"\xed\xa0\x80x", "\xc3\xad\xc2\xa0 x"},                      // a surrogate is no UTF-8: Latin-1
        {"a\tb\nc\x7f" "d\x01", "a b c d"},                           // controls as blanks, ends trimmed
        {"a\xc2\x85" "b", "a b"},                                     // C1 controls too
        {"\xef\xbb\xbf" "Titre\xef\xbf\xbe", "Titre"},                // U+FEFF and U+FFFE are no text
        {"  \xe2\x82\xac 5  ", "\xe2\x82\xac 5"},
        {std::string("a\0b", 3), "a b"},
        {"\x01\x02", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TidyText(c.first), c.second) << c.first;
}
