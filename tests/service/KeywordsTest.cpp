// How the words of a request meet the titles of the catalogue.
#include "service/Keywords.h"
#include "service/Text.h"

#include <gtest/gtest.h>

using namespace sonvyr;

namespace {

// Percent-decoded request bytes as the program sends them (Latin-1) or as a
// browser does (UTF-8), normalised.
std::string Normalized(const std::string& bytes)
{
    return NormalizeUtf8ForSearch(bytes);
}

}  // namespace

TEST(ServiceKeywords, RequestBytesAreLatin1UnlessWellFormedUtf8)
{
    struct Case
    {
        std::string bytes;
        std::u32string text;
    } cases[] = {
        {"caf\xe9_noir", U"caf\u00e9_noir"},          // the program's %e9
        {"caf\xc3\xa9_noir", U"caf\u00e9_noir"},      // a browser's %c3%a9
        {"\xe0\xe2\xe4", U"\u00e0\u00e2\u00e4"},      // not UTF-8: three Latin-1 letters
        {"\xc3\x28", U"\u00c3("},                      // broken sequence: Latin-1
        {"\xed\xa0\x80", U"\u00ed\u00a0\u0080"},      // a surrogate is not UTF-8
        {"\xe2\x82\xac", U"\u20ac"},                  // euro sign
        {"", U""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeRequestBytes(c.bytes), c.text) << c.bytes;
}

TEST(ServiceKeywords, NormalisationMatchesTheProgramsAlphabet)
{
    struct Case
    {
        std::string utf8;
        std::string latin1;
    } cases[] = {
        {"Caf\xc3\xa9 Noir", "caf\xe9_noir"},
        {"_t\xc3\xa9_2006_", "_t\xe9_2006_"},   // what the program sends for "Été 2006!"
        {"Rock & Roll", "rock___roll"},
        {"Se\xc3\xb1orita", "se_orita"},        // ñ is outside the alphabet
        {"\xc3\x89t\xc3\xa9", "\xe9t\xe9"},     // É lower-cased here (the program never sends it)
        {"\xc3\x87" "a ira", "\xe7" "a_ira"},
        {"\xc3\x9c" "ber", "_ber"},             // Ü → ü, outside the alphabet
        {"abc-XYZ 019", "abc_xyz_019"},
        {"   ", "___"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalized(c.utf8), c.latin1) << c.utf8;
}

TEST(ServiceKeywords, WordsSplitOnUnderscoresOnly)
{
    EXPECT_EQ(SplitWords("_t\xe9_2006_"), (std::vector<std::string>{"t\xe9", "2006"}));
    EXPECT_EQ(SplitWords("caf\xe9__noir"), (std::vector<std::string>{"caf\xe9", "noir"}));
    EXPECT_TRUE(SplitWords("___").empty());
    EXPECT_TRUE(SplitWords("").empty());
}

TEST(ServiceKeywords, EveryWordMustBeInTheTitleOrTheArtist)
{
    const std::string title = Normalized("\xc3\x89t\xc3\xa9 2006");  // Été 2006
    const std::string artist = Normalized("Les Cigales");
    struct Case
    {
        std::string request;
        bool matches;
    } cases[] = {
        {"_t\xe9_2006_", true},        // the program's "Été 2006!"
        {"\xe9t\xe9", true},           // "été"
        {"2006_cigales", true},        // one word from each
        {"cig", true},                 // part of a word
        {"2006_fourmis", false},       // one word missing
        {"ete", false},                // accents count
        {"___", true},                 // no words: everything
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWords(SplitWords(Normalized(c.request)), title, artist), c.matches) << c.request;
}

TEST(ServiceKeywords, PathEscapingIsTheProgramsOwn)
{
    EXPECT_EQ(EscapeNormalizedForPath("caf\xe9_noir"), "caf%e9_noir");
    EXPECT_EQ(EscapeNormalizedForPath("_t\xe9_2006_"), "_t%e9_2006_");
    EXPECT_EQ(Latin1ToUtf8("caf\xe9"), "caf\xc3\xa9");
}
