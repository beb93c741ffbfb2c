/*
 * Checks size texts on both sides of the unit limits.
 */
#include "app/FormatSize.h"

#include <gtest/gtest.h>

TEST(FormatSize, MovesToTheNextUnitOnlyAbove1024)
{
    // 1048575 / 1024 is 1023.999, which two decimals round up to the same text as 1048576.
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
