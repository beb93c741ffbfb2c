#include "model/FormatSize.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

TEST(FormatSize, MovesToTheNextUnitOnlyAbove1024)
{
    const struct {
        std::uint32_t count;
        const char* text;
    } cases[] = {
        {0, "0 Octets"},          {1024, "1024 Octets"},     {1025, "1.00 Ko"},
        {1536, "1.50 Ko"},        {1048575, "1024.00 Ko"},   {1048576, "1024.00 Ko"},
        {1048577, "1.00 Mo"},     {4294967295u, "4.00 Go"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.count), wxString(c.text)) << c.count;
}

TEST(FormatSize, SpeedTexts)
{
    const struct {
        float speed;
        const char* text;
    } cases[] = {
        {0.0f, "0 octets/sec."},
        {512.0f, "512 octets/sec."},
        {1023.9f, "1023 octets/sec."},
        {1024.0f, "1.00 Ko/sec."},
        {1536.0f, "1.50 Ko/sec."},
        {262144.0f, "256.00 Ko/sec."},
        {1048575.0f, "1024.00 Ko/sec."},  // k just under 1024 rounds up in the text
        {1048576.0f, "1.00 Mo/sec."},
        {3407872.0f, "3.25 Mo/sec."},
        {1.5e9f, "1430.51 Mo/sec."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSpeed(c.speed), c.text) << c.speed;

}

// A French desktop starts programs with a decimal comma in LC_NUMERIC: the
// texts keep their point whatever locale the process runs in.
TEST(FormatSize, TextsIgnoreTheProcessLocale)
{
    // The locale the run was started in comes back afterwards: the tests
    // after this one still run in it.
    struct Restore
    {
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore;
    const char* french = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    if (!french)
        GTEST_SKIP() << "the fr_FR.UTF-8 locale is not generated here (scripts/install-deps.sh does it)";
    char cText[16];
    std::snprintf(cText, sizeof cText, "%.2f", 1.5);
    EXPECT_STREQ(cText, "1,50") << "the C library writes a comma in this locale";
    EXPECT_EQ(FormatSize(1536), "1.50 Ko");
    EXPECT_EQ(FormatSize(4294967295u), "4.00 Go");
    EXPECT_EQ(FormatSpeed(1536.0f), "1.50 Ko/sec.");
    EXPECT_EQ(FormatSpeed(3407872.0f), "3.25 Mo/sec.");
}
