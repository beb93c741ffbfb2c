#include "model/FormatSize.h"

#include <gtest/gtest.h>

#include <clocale>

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

    // A decimal comma in the user's locale changes nothing.
    const char* french = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(FormatSpeed(1536.0f), "1.50 Ko/sec.") << (french ? "fr_FR" : "C");
    std::setlocale(LC_NUMERIC, "C");
}
