/*
 * Pins down the string functions around a catalogue search without fetching anything: the pages
 * are literals or built in memory. Typed keywords are normalized, then joined with the service
 * host and a start offset into a URL. Page text is classified as text or binary, checked for being
 * the last one, and scraped into entries of id and title. The service host is the one piece of
 * shared state changed here, so the test that sets it also puts it back.
 */
#include "catalogue/ServiceHost.h"
#include "catalogue/SearchText.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include <string>

TEST(NormalizeKeywords, KeepsLengthAndTheAllowedLetters)
{
    // Replacement is one for one, which keeps the length: in "l'Œuvre" both the apostrophe and Œ
    // become an underscore, giving "l__uvre".
    const struct {
        const wchar_t* typed;
        const wchar_t* normalized;
    } cases[] = {
        {L"Été 2006!", L"_té_2006_"},       // É is not lower-cased
        {L"Café Noir", L"café_noir"},
        {L"   ", L"___"},
        {L"l'Œuvre Über-Ñu", L"l__uvre__ber__u"},
        {L"ÀÂçèêëîïôùû", L"__çèêëîïôùû"},
        {L"ABCxyz09", L"abcxyz09"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeKeywords(c.typed), wxString(c.normalized)) << wxString(c.typed);
}

TEST(BuildSearchUrl, JoinsHostStartAndKeywords)
{
    // The host outlives this test, so it is saved and restored. The checks between are EXPECT,
    // since a failing ASSERT would return before the restore.
    const wxString host = ServiceHost();
    SetServiceHostForTesting("music.example:81");
    EXPECT_EQ(BuildSearchUrl(0, NormalizeKeywords(L"Été 2006!")), wxString(L"http://music.example:81/search/0/_té_2006_"));
    EXPECT_EQ(BuildSearchUrl(150, "abc"), "http://music.example:81/search/150/abc");
    SetServiceHostForTesting(host);
}

TEST(IsLastResultsPage, LooksRightAfterTheFirstNext)
{
    // With Next at position 0 the six characters compared start at 4; an index of -1 plus the same
    // 4 gives the 3 of the row without Next.
    const struct {
        const char* page;
        bool last;
    } cases[] = {
        {"<div>1 2 <span>Next</div></body>", true},
        {"<div>1 2 <a href='/search/50/x'>Next</a></div>", false},
        {"Next</div> ... Next</a>", true},  // only the first Next counts
        {"Next</a> ... Next</div>", false},
        {"abc</div>", true},  // no Next: the six characters from position 3
        {"abc</di", false},
        {"Next</di", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLastResultsPage(c.page), c.last) << c.page;
}

TEST(IsText, TellsBinaryBytesFromAnyPageOfText)
{
    const struct {
        // A wxString rather than a char pointer, because the rows mix wide and narrow literals.
        wxString page;
        bool text;
    } cases[] = {
        {L"<html><body>Aucun résultat</body></html>", true},
        {"_LWP_ERROR_", true},
        {"", true},
        {"\t<p>\r\n\f\v</p>\n", true},
        {L"Café crème € “ok” \u0081", true},  // a Windows-1252 page, an unassigned byte included
        {"<html>\x01</html>", false},
        {"PK\x03\x04", false},
        {"\x1b[31m", false},
        {"abc\x7f", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsText(c.page), c.text) << c.page.utf8_string();
}

TEST(ScrapeResultsPage, TakesIdsAndTitlesAsThePageWritesThem)
{
    const wxString page =
        L"<table><tr><td><a href=\"/open/101\">Café Noir</a></td></tr>"
        L"<tr><td><a href=\"/open/102\" onClick=\"pub()\">Publicité</a></td></tr>"
        L"<tr><td><a href=\"/open/103\">  \n\tRock &amp; Roll  </a></td></tr>"
        L"<tr><td><a href=\"/open/104\">Late <b>onClick</b></a></td></tr>"
        L"<tr><td><a href=\"/open/105\"></a></td></tr></table>";
    const auto entries = ScrapeResultsPage(page);
    // Five links, four entries: 102 is dropped for the onClick inside its opening tag. ASSERT,
    // because the indexing below needs all four.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].entryId, "101");
    EXPECT_EQ(entries[0].title, wxString(L"Café Noir"));
    EXPECT_EQ(entries[1].entryId, "103");
    EXPECT_EQ(entries[1].title, "Rock &amp; Roll  ");  // leading blanks go, trailing stay
    EXPECT_EQ(entries[2].entryId, "104");
    EXPECT_EQ(entries[2].title, "Late <b>onClick</b>");  // handler after the opener: taken
    EXPECT_EQ(entries[3].entryId, "105");
    EXPECT_EQ(entries[3].title, "");
}

TEST(ScrapeResultsPage, BrokenLinksStopAtTheNextEntry)
{
    EXPECT_TRUE(ScrapeResultsPage("no entries here").empty());
    EXPECT_TRUE(ScrapeResultsPage("_LWP_ERROR_").empty());

    // The first link has no closer, so its title ends where the next entry begins; the last is cut
    // off inside its id.
    const auto entries = ScrapeResultsPage(
        "<td><a href=\"/open/1\">One<td><a href=\"/open/2\">Two</a></td><td><a href=\"/open/3");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "One");
    EXPECT_EQ(entries[1].title, "Two");
    EXPECT_EQ(entries[2].entryId, "3");
    EXPECT_EQ(entries[2].title, "");
}

TEST(ScrapeResultsPage, StaysLinearOnHugePages)
{
    // 100 000 links without closers or openers: a scraper that rescans the
    // rest of the page for each link would take minutes here.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<td><a href=\"/open/" + std::to_string(i) + " x";
    const wxString page = wxString::FromUTF8(text);
    // Started after the page is built and converted, so that only the scrape is timed, in
    // milliseconds.
    wxStopWatch clock;
    EXPECT_EQ(ScrapeResultsPage(page).size(), 100000u);
    EXPECT_LT(clock.Time(), 20000);  // generous: seconds even under sanitizers
}
