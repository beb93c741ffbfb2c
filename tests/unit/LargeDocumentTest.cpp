// Documents of several megabytes from the service: what reads them must get
// through in one pass. (The playlist choice once cut its text entry by entry
// and took minutes over such a document, with the load impossible to cancel
// and the window unable to close meanwhile.)
#include "catalogue/EntryPage.h"
#include "catalogue/SearchText.h"

#include <gtest/gtest.h>

#include <chrono>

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
    wxString playlist;
    for (int i = 0; i < kEntries; ++i)
        playlist << "<track title=\"Track " << i << "\" path=\"files/" << i << ".mp3\"/>\n";
    const auto start = std::chrono::steady_clock::now();

    wxString path;
    EXPECT_EQ(ChoosePlaylistEntry(playlist, "Track 99999", path), EntryChoice::Chosen);
    EXPECT_EQ(path, "files/99999.mp3");
    EXPECT_EQ(ChoosePlaylistEntry(playlist, "absent", path), EntryChoice::NotFound);
    // Unended paths: every entry's path runs to the end of the document.
    wxString unended;
    for (int i = 0; i < kEntries / 4; ++i)
        unended << "<track title=\"T" << i << "\"/> path=\"p" << i << ".mp3 ";
    EXPECT_EQ(ChoosePlaylistEntry(unended, "absent", path), EntryChoice::NotFound);
    EXPECT_EQ(ChoosePlaylistEntry(unended + "absent", "absent", path), EntryChoice::Chosen);
    EXPECT_TRUE(path.StartsWith("p0.mp3 "));
    RecordProperty("playlist_ms", static_cast<int>(ElapsedMs(start)));
}

TEST(LargeDocumentTest, AResultPageOfAHundredThousandLinks)
{
    wxString page;
    for (int i = 0; i < kEntries; ++i)
        page << "<tr><td><a href=\"/open/" << i << "\">Song " << i << "</a></td></tr>\n";
    page << "Next</div>";
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ResultEntry> entries = ScrapeResultsPage(page);
    ASSERT_EQ(entries.size(), size_t(kEntries));
    EXPECT_EQ(entries.back().entryId, "99999");
    EXPECT_EQ(entries.back().title, "Song 99999");
    EXPECT_TRUE(IsLastResultsPage(page));
    RecordProperty("results_ms", static_cast<int>(ElapsedMs(start)));
}
