/*
 * Runs wide-character URLs through EncodeUrlForRequest and compares the exact text, lower-case hex
 * digits included. Up to U+00FF a character becomes one escaped byte, so é gives %e9, not the
 * UTF-8 pair %c3%a9. URL punctuation passes unchanged, and so does a percent sign that begins an
 * escape, which avoids encoding twice.
 */
#include "net/UrlEncoding.h"

#include <gtest/gtest.h>

TEST(UrlEncodingTest, EscapesWhatTheRequestCannotCarry)
{
    const struct {
        const wchar_t* url;
        const char* expected;
    } cases[] = {
        {L"http://host:80/open/abc?x=1&y=2#top", "http://host:80/open/abc?x=1&y=2#top"},
        {L"http://host/search/0/caf\u00e9", "http://host/search/0/caf%e9"},
        {L"http://host/\u00c9t\u00e9 \u00e0 No\u00ebl", "http://host/%c9t%e9%20%e0%20No%ebl"},
        {L"http://host/\u00ff\u0080", "http://host/%ff%80"},
        {L"http://host/\u20ac", "http://host/%e2%82%ac"},            // beyond Latin-1: UTF-8 bytes
        {L"http://host/\u0153uvre", "http://host/%c5%93uvre"},
        {L"http://host/\U0001D11E", "http://host/%f0%9d%84%9e"},
        {L"http://host/a%e9b%20c", "http://host/a%e9b%20c"},           // existing escapes stay
        {L"http://host/tab\there\x7f", "http://host/tab%09here%7f"},
        {L"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeUrlForRequest(c.url), c.expected) << wxString(c.url).utf8_string();
}
