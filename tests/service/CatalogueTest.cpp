// The made-up catalogue: stable from run to run, and holding the cases a
// client has to get right.
#include "service/Catalogue.h"
#include "service/Keywords.h"
#include "service/Pages.h"
#include "service/Text.h"

#include <gtest/gtest.h>

#include <set>

using namespace sonvyr;

namespace {

// Compares exact UTF-8 bytes, case and accents included. The pointer leads into `catalogue`, so it
// is valid only as long as that object; null means no such title.
const Entry* FindTitle(const Catalogue& catalogue, const std::string& title)
{
    for (const Entry& entry : catalogue.entries) {
        if (entry.title == title)
            return &entry;
    }
    return nullptr;
}

}  // namespace

TEST(ServiceCatalogue, IsTheSameOnEveryRun)
{
    const Catalogue a = GenerateCatalogue();
    const Catalogue b = GenerateCatalogue();
    ASSERT_EQ(a.entries.size(), 300u);
    // Fatal on a mismatch, because the loop below uses the indexes of `a` in `b`.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].id, b.entries[i].id);
        EXPECT_EQ(a.entries[i].title, b.entries[i].title);
        EXPECT_EQ(a.entries[i].artist, b.entries[i].artist);
        // The tune is synthesised from the seed, so a changed seed would change the sound of a
        // song whose id and title stayed the same.
        EXPECT_EQ(a.entries[i].seed, b.entries[i].seed);
        EXPECT_EQ(a.entries[i].playlist, b.entries[i].playlist);
    }
}

TEST(ServiceCatalogue, EntriesAreWellFormed)
{
    const Catalogue catalogue = GenerateCatalogue();
    std::set<std::string> ids, titles;
    for (const Entry& entry : catalogue.entries) {
        EXPECT_TRUE(ids.insert(entry.id).second) << "duplicate id " << entry.id;
        // A client picks the playlist track by title: two songs of one
        // title could be confused.
        EXPECT_TRUE(titles.insert(entry.title).second) << "duplicate title " << entry.title;
        EXPECT_TRUE(DecodeUtf8(entry.title, nullptr)) << entry.title;
        EXPECT_FALSE(entry.title.empty());
        EXPECT_NE(entry.title.front(), ' ');
        EXPECT_NE(entry.title.back(), ' ');
        // A "Next" in a title would come before the pager's on some page.
        EXPECT_EQ(entry.title.find("Next"), std::string::npos) << entry.title;
        EXPECT_GE(entry.seconds, 20);
        EXPECT_LE(entry.seconds, 60);
        // Compares addresses: Find must return the catalogue's own entry, not merely one with an
        // equal id.
        EXPECT_EQ(catalogue.Find(entry.id), &entry);
        // Playlists hold indexes into `entries`, and the subtraction gives this entry's own: 2 for
        // the third. It works only because `entry` is a reference into the vector and not a copy.
        const auto own = std::find(entry.playlist.begin(), entry.playlist.end(), &entry - catalogue.entries.data());
        EXPECT_NE(own, entry.playlist.end()) << "playlist of " << entry.id << " lacks its own song";
    }
    EXPECT_EQ(catalogue.Find("999"), nullptr);
}

TEST(ServiceCatalogue, ShowsTheUnusualCases)
{
    const Catalogue catalogue = GenerateCatalogue();
    size_t severalTracks = 0, ownNotFirst = 0, leadingBreaks = 0, absolute = 0, accented = 0;
    for (const Entry& entry : catalogue.entries) {
        // Each condition adds 0 or 1 to its counter.
        severalTracks += entry.playlist.size() > 1;
        ownNotFirst += catalogue.entries[entry.playlist.front()].id != entry.id;
        leadingBreaks += entry.leadingBreak;
        absolute += entry.absolutePath;
        // In UTF-8, 0xC3 is the first byte of the letters U+00C0 to U+00FF, so é, written C3 A9,
        // is counted.
        accented += entry.title.find('\xc3') != std::string::npos;
    }
    EXPECT_GE(severalTracks, 20u);
    // A one-song playlist holds just its own song and adds to neither counter. A longer one that
    // began with its own song would add to severalTracks only, so equal counts mean that none
    // does.
    EXPECT_EQ(ownNotFirst, severalTracks);
    EXPECT_GE(leadingBreaks, 20u);
    EXPECT_GE(absolute, 50u);
    EXPECT_GE(accented, 50u);

    // Accents (an accented capital too), an ampersand, a quote, a letter
    // outside the search alphabet.
    for (const char* title : {"Caf\xc3\xa9 noir", "\xc3\x89t\xc3\xa9 2006", "Rock & Roll \xc3\xa0 Paris",
                              "Le \"Grand\" Soir", "Se\xc3\xb1orita del Mar", "No\xc3\xabl \xc3\xa0 Montr\xc3\xa9" "al"})
        EXPECT_NE(FindTitle(catalogue, title), nullptr) << title;
    // Fatal, since the next line uses `featured` as an index.
    ASSERT_LT(catalogue.featured, catalogue.entries.size());
    EXPECT_GT(catalogue.entries[catalogue.featured].playlist.size(), 1u);
}

TEST(ServiceCatalogue, CommonWordsSpanSeveralResultPages)
{
    const Catalogue catalogue = GenerateCatalogue();
    // No words at all match every entry.
    EXPECT_EQ(catalogue.Search({}).size(), catalogue.entries.size());
    const size_t les = catalogue.Search({"les"}).size();
    EXPECT_GT(les, ResultsPerPage);
    EXPECT_LT(les, catalogue.entries.size());
    // Search words are Latin-1: é is the single byte E9 here, though the title stores it as C3 A9.
    // The search still has to find "Café noir".
    EXPECT_EQ(catalogue.Search({"caf\xe9", "noir"}).size(), 1u);
    EXPECT_TRUE(catalogue.Search({"zzzz"}).empty());
}

// Checks Search and SearchPage against a plain scan of the entries, over a catalogue ten times the
// usual size.
TEST(ServiceCatalogue, SearchFindsWhatCheckingEachEntryFinds)
{
    const Catalogue catalogue = GenerateCatalogue(3000);
    // Among these are ten words, more than a search keeps, a repeated word, and "ma", which is
    // contained in "matin".
    const std::vector<std::vector<std::string>> requests = {
        {"e"}, {"nuit", "e"}, {"les", "a"}, {"r", "e", "i", "o", "u", "n", "t", "l", "s", "p"},
        {"caf\xe9"}, {"2"}, {"lune", "lune"}, {"matin", "ma"}, {"aa"}, {"amélie"},
    };
    for (const auto& words : requests) {
        std::vector<const Entry*> expected;
        for (const Entry& entry : catalogue.entries) {
            // The words go through SearchWords here too, because a search drops some of them.
            // Matching all ten letters of the fourth request would expect fewer entries than
            // Search returns.
            if (MatchesWords(SearchWords(words), entry.searchTitle, entry.searchArtist))
                expected.push_back(&entry);
        }
        // Compares pointers in sequence, so the order of the results counts as well as their
        // content.
        EXPECT_EQ(catalogue.Search(words), expected) << words[0] << " (" << words.size() << " words)";
        // One result page: the same matches from its first, and their count.
        for (const size_t first : {size_t(0), size_t(50), expected.size() - std::min<size_t>(expected.size(), 20),
                                   expected.size() + 50}) {
            // The starts tried are the first match, the 51st, the last 20 matches (0 when there
            // are fewer) and 50 past the end.
            size_t total = 0;
            const std::vector<const Entry*> page = catalogue.SearchPage(words, first, ResultsPerPage, &total);
            EXPECT_EQ(total, expected.size()) << words[0];
            // A start past the end is clamped, so the expected page is empty while the total must
            // still be the full count.
            const size_t from = std::min(first, expected.size());
            EXPECT_EQ(page, std::vector<const Entry*>(expected.begin() + from,
                                                      expected.begin() + std::min(expected.size(), from + ResultsPerPage)))
                << words[0] << " from " << first;
        }
    }
}

TEST(ServiceCatalogue, ASearchLooksForAFewWordsWhateverItIsGiven)
{
    // A word contained in another is dropped, as any text holding "nuit" holds "nu" and "it" too.
    // The rest come longest first, equal lengths in the order given, and the ten single letters
    // are cut to the first eight.
    struct Case
    {
        std::vector<std::string> words;
        std::vector<std::string> kept;
    } cases[] = {
        {{}, {}},
        {{"nuit"}, {"nuit"}},
        {{"nu", "nuit", "it", "nuit"}, {"nuit"}},
        {{"a", "bb", "ccc"}, {"ccc", "bb", "a"}},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {"a", "b", "c", "d", "e", "f", "g", "h"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchWords(c.words), c.kept);
    // Many of these contain one another, as "w10" contains "w1", but far more than the limit
    // remain, so the cap decides the result.
    std::vector<std::string> thousands;
    for (int i = 0; i < 4000; ++i)
        thousands.push_back("w" + std::to_string(i));
    EXPECT_EQ(SearchWords(thousands).size(), MostSearchWords);
}
