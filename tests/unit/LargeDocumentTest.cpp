// Documents of several megabytes from the service: what reads them must get
// through in one pass. (The playlist choice once cut its text entry by entry
// and took minutes over such a document, with the load impossible to cancel
// and the window unable to close meanwhile.)
#include "catalogue/EntryPage.h"
#include "catalogue/SearchText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

const int kEntries = 100000;

long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

TEST(LargeDocumentTest, APlaylistOfAHundredThousandEntries)
{
    std::string text;
    for (int i = 0; i < kEntries; ++i)
        text += "<track title=\"Track " + std::to_string(i) + "\" path=\"files/" + std::to_string(i) + ".mp3\"/>\n";
    const wxString playlist = wxString::FromUTF8(text);
    const auto start = std::chrono::steady_clock::now();

    wxString path;
    EXPECT_EQ(ChoosePlaylistEntry(playlist, "Track 99999", path), EntryChoice::Chosen);
    EXPECT_EQ(path, "files/99999.mp3");
    EXPECT_EQ(ChoosePlaylistEntry(playlist, "absent", path), EntryChoice::NotFound);
    // Unended paths: every entry's path runs to the end of the document.
    text.clear();
    for (int i = 0; i < kEntries / 4; ++i)
        text += "<track title=\"T" + std::to_string(i) + "\"/> path=\"p" + std::to_string(i) + ".mp3 ";
    const wxString unended = wxString::FromUTF8(text);
    EXPECT_EQ(ChoosePlaylistEntry(unended, "absent", path), EntryChoice::NotFound);
    EXPECT_EQ(ChoosePlaylistEntry(unended + "absent", "absent", path), EntryChoice::Chosen);
    EXPECT_TRUE(path.StartsWith("p0.mp3 "));
    RecordProperty("playlist_ms", static_cast<int>(ElapsedMs(start)));
}

TEST(LargeDocumentTest, AResultPageOfAHundredThousandLinks)
{
    std::string text;
    for (int i = 0; i < kEntries; ++i)
        text += "<tr><td><a href=\"/open/" + std::to_string(i) + "\">Song " + std::to_string(i) + "</a></td></tr>\n";
    const wxString page = wxString::FromUTF8(text + "Next</div>");
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ResultEntry> entries = ScrapeResultsPage(page);
    ASSERT_EQ(entries.size(), size_t(kEntries));
    EXPECT_EQ(entries.back().entryId, "99999");
    EXPECT_EQ(entries.back().title, "Song 99999");
    EXPECT_TRUE(IsLastResultsPage(page));
    RecordProperty("results_ms", static_cast<int>(ElapsedMs(start)));
}
