// The markers clients read in the service's documents: result links, the
// pager's "Next", the radio link and the playlist's title and path.
#include "service/Catalogue.h"
#include "service/Pages.h"

#include <gtest/gtest.h>

#include <regex>

using namespace sonvyr;

namespace {

// One result row as ResultLinks reads it back from the page. The id and title are copies, so a
// Link stays usable after the page text is gone.
struct Link
{
    std::string id;
    std::string title;  // raw page text, leading blanks removed
    bool onClick;
};

std::vector<Link> ResultLinks(const std::string& page)
{
    // The groups are the id, the optional onClick attribute and the title. The title runs up to
    // the next "<", so it is matched whole only while the page writes a literal "<" as an entity.
    // The "re" delimiter is needed because the pattern itself contains )", which would end a plain
    // raw string. Being static, the pattern is compiled once for all calls.
    static const std::regex link(R"re(<td><a href="/open/([^"]*)"( onClick="[^"]*")?>\s*([^<]*)</a></td>)re");
    std::vector<Link> links;
    // A default-built iterator marks the end. Group 2 takes part in the match only where the
    // attribute is present, so its matched flag tells a row with a click handler from one without.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
        links.push_back({(*it)[1], (*it)[3], (*it)[2].matched});
    return links;
}

// The six characters 4 after the first "Next": "</div>" on the last page.
std::string AfterFirstNext(const std::string& page)
{
    const size_t next = page.find("Next");
    // A page without "Next" gives an empty string, which differs from "</div>" and so reads as
    // "not the last page". The start next + 4 is at most the page's length, so substr cannot
    // throw.
    return next == std::string::npos ? std::string() : page.substr(next + 4, 6);
}

class ServicePages : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own catalogue. The host
    // carries the port as well, since the absolute URLs expected below contain both.
    ServicePages() : catalogue(GenerateCatalogue()) { site.host = "127.0.0.1:8642"; }

    // The page from `start` of a search that found `found`.
    SearchView View(size_t start, const std::vector<const Entry*>& found)
    {
        SearchView view;
        view.normalized = "caf\xe9_noir";
        view.start = start;
        view.total = found.size();
        // Copies at most one page of pointers. With 120 found and start 100, i runs from 100 to
        // 119 and 20 rows are shown; with start 150 the loop does not run, and shown stays empty
        // while total is still 120.
        for (size_t i = start; i < found.size() && view.shown.size() < ResultsPerPage; ++i)
            view.shown.push_back(found[i]);
        // The featured entry is set even when nothing is shown, so it is the renderer that has to
        // leave the sponsored row off an empty page.
        view.featured = &catalogue.entries[catalogue.featured];
        return view;
    }

    // The views and the found lists hold pointers into these entries, so the entries must stay in
    // place while a test uses them.
    Catalogue catalogue;
    Site site;
};

}  // namespace

TEST_F(ServicePages, ResultPagesHoldFiftyLinksAndAPagerBeforeThem)
{
    std::vector<const Entry*> found;
    // 120 entries make two full pages of 50 and a third of 20. The catalogue must hold at least
    // that many, as the index is not checked here.
    for (size_t i = 0; i < 120; ++i)
        found.push_back(&catalogue.entries[i]);

    // The rows drawn for start are found[first] up to found[first + count - 1]. A page is last
    // when start + 50 reaches 120, so start 70 is last although it is full, and 150, past the end,
    // is last with no rows.
    struct Case
    {
        size_t start;
        size_t first, count;
        bool last;
    } cases[] = {{0, 0, 50, false}, {50, 50, 50, false}, {100, 100, 20, true}, {150, 0, 0, true}, {70, 70, 50, true}};
    for (const Case& c : cases) {
        const std::string page = RenderSearchPage(site, View(c.start, found));
        EXPECT_EQ(AfterFirstNext(page) == "</div>", c.last) << "start " << c.start;
        const size_t next = page.find("Next");
        const size_t firstLink = page.find("<td><a href=\"/open/");
        if (firstLink != std::string::npos) {
            // This also fails when "Next" is missing from a page with links, since npos is the
            // largest size_t and cannot be less than firstLink.
            EXPECT_LT(next, firstLink) << "the pager must come before every title";
        }

        std::vector<Link> links = ResultLinks(page);
        if (c.count == 0) {
            EXPECT_TRUE(links.empty());
            continue;
        }
        // One more than count, for the sponsored row. It is an ASSERT because the lines below
        // index links by these numbers.
        ASSERT_EQ(links.size(), c.count + 1) << "start " << c.start;
        // The sponsored row comes first and carries a click handler.
        EXPECT_TRUE(links[0].onClick);
        EXPECT_EQ(links[0].id, catalogue.entries[catalogue.featured].id);
        // Result i sits at links[i + 1], behind the sponsored row.
        for (size_t i = 0; i < c.count; ++i) {
            const Entry& entry = *found[c.first + i];
            EXPECT_FALSE(links[i + 1].onClick);
            EXPECT_EQ(links[i + 1].id, entry.id);
            EXPECT_EQ(links[i + 1].title, EscapeHtml(entry.title));
        }
    }
}

TEST_F(ServicePages, NoResultsGiveALastPageWithoutLinks)
{
    const std::string page = RenderSearchPage(site, View(0, {}));
    EXPECT_EQ(AfterFirstNext(page), "</div>");
    EXPECT_TRUE(ResultLinks(page).empty());
    // A plain search for the start of a row also catches one that the full pattern would miss, for
    // example with markup inside its title.
    EXPECT_EQ(page.find("<td><a href=\"/open/"), std::string::npos);
}

TEST_F(ServicePages, SomeTitlesAreWrittenAfterALineBreak)
{
    std::vector<const Entry*> found;
    for (const Entry& entry : catalogue.entries) {
        // Keeps the first entry with the flag and ignores later ones. The assertion after the loop
        // fails if the catalogue has none, before found[0] is read.
        if (entry.leadingBreak && found.empty())
            found.push_back(&entry);
    }
    ASSERT_EQ(found.size(), 1u);
    const std::string page = RenderSearchPage(site, View(0, found));
    EXPECT_NE(page.find("<td><a href=\"/open/" + found[0]->id + "\">\n"), std::string::npos);
    // The sponsored row comes first, so the entry searched for is the last link. The pattern skips
    // the line break, and the title must then equal the escaped text exactly.
    EXPECT_EQ(ResultLinks(page).back().title, EscapeHtml(found[0]->title));
}

TEST_F(ServicePages, EntryPageNamesItsRadio)
{
    const Entry& entry = catalogue.entries[catalogue.featured];
    const std::string page = RenderEntryPage(site, catalogue, entry);
    const std::string start = "javascript:openRadio('";
    const size_t at = page.find(start);
    ASSERT_NE(at, std::string::npos);
    // Searching again from one character further on finds any second occurrence of the prefix.
    EXPECT_EQ(page.find(start, at + 1), std::string::npos) << "one radio link only";
    const size_t end = page.find("?autoplay=')");
    ASSERT_NE(end, std::string::npos);
    // What lies between the opening quote and "?autoplay=" is the radio's base address, ending in
    // a slash.
    EXPECT_EQ(page.substr(at + start.size(), end - at - start.size()), "http://127.0.0.1:8642/radio/" + entry.id + "/");
    EXPECT_EQ(RadioBaseUrl(site, entry), "http://127.0.0.1:8642/radio/" + entry.id + "/");
}

TEST_F(ServicePages, PlaylistsNameEachTrackByItsResultTitle)
{
    for (const Entry& entry : catalogue.entries) {
        const std::string playlist = RenderPlaylist(site, catalogue, entry);
        // The playlist's own head must hold neither attribute, so that the first title or path
        // found in the text belongs to a track.
        const std::string beforeFirstTrack = playlist.substr(0, playlist.find("<track"));
        EXPECT_EQ(beforeFirstTrack.find("title=\""), std::string::npos);
        EXPECT_EQ(beforeFirstTrack.find("path=\""), std::string::npos);

        // [^>]* keeps a match inside one tag. The pattern also fixes the form of the tag: title
        // comes before path, and path is the last attribute.
        static const std::regex track(R"re(<track [^>]*title="([^"]*)"[^>]*path="([^"]*)"/>)re");
        std::vector<std::pair<std::string, std::string>> tracks;
        for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), track); it != std::sregex_iterator(); ++it)
            tracks.emplace_back((*it)[1], (*it)[2]);
        // The sizes must agree before the loop, which uses the same index for tracks and
        // entry.playlist.
        ASSERT_EQ(tracks.size(), entry.playlist.size()) << entry.id;
        for (size_t i = 0; i < tracks.size(); ++i) {
            // A playlist holds positions in catalogue.entries, not ids.
            const Entry& song = catalogue.entries[entry.playlist[i]];
            // The very text the result page shows, entities and all.
            EXPECT_EQ(tracks[i].first, EscapeHtml(song.title));
            // The entry's absolutePath flag decides between a full address and a path relative to
            // the radio's folder.
            EXPECT_EQ(tracks[i].second, song.absolutePath ? "http://127.0.0.1:8642/media/" + song.id + ".mp3"
                                                          : "sounds/" + song.id + ".mp3");
        }
    }
}

TEST_F(ServicePages, TextIsEscapedTheSameWayEverywhere)
{
    EXPECT_EQ(EscapeHtml("Rock & Roll <\"live\">"), "Rock &amp; Roll &lt;&quot;live&quot;&gt;");
    const std::string page = RenderSearchPage(site, View(0, {&catalogue.entries[57]}));
    // Entry 57 is used because its title has both an ampersand and bytes beyond ASCII. This line
    // pins that title, so a changed catalogue fails here and not only in the searches around it.
    // The ampersand becomes an entity, while the other bytes pass unchanged.
    EXPECT_EQ(catalogue.entries[57].title, "Rock & Roll \xc3\xa0 Paris");
    EXPECT_NE(page.find(">Rock &amp; Roll \xc3\xa0 Paris</a></td>"), std::string::npos);
    EXPECT_NE(RenderPlaylist(site, catalogue, catalogue.entries[57]).find("title=\"Rock &amp; Roll \xc3\xa0 Paris\""),
              std::string::npos);
}
