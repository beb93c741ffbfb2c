/*
 * Looks up and searches a list of songs held in memory, and invents such a list for a service to
 * offer. GenerateCatalogue fills the entries, mixes hand-written songs in with random ones, gives
 * each a playlist and finishes with Index. Index derives an id map and one long search text from
 * the entries, and both Find and a search with words rely on them. The entries must therefore be
 * indexed again after a change to an id, a title, an artist or their order. Results are pointers
 * into the entries, not copies.
 */
#include "service/Catalogue.h"

#include "service/Keywords.h"
#include "service/Random.h"

#include <algorithm>
#include <set>

#include <string.h>
#include <string_view>

namespace sonvyr {

const Entry* Catalogue::Find(const std::string& id) const
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &entries[it->second];
}

namespace {

// Where `word` next occurs in `text` from `from` on, or npos. glibc's
// memmem, far faster than a plain search on a text of megabytes.
size_t FindIn(std::string_view text, size_t from, const std::string& word)
{
    // Stepping past a hit can leave `from` at the very end of the text; this also keeps the
    // subtraction below from wrapping.
    if (from >= text.size())
        return std::string_view::npos;
    const void* at = memmem(text.data() + from, text.size() - from, word.data(), word.size());
    // The offset counts from the start of `text`, not from `from`, so callers can compare it with
    // the entry starts.
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// How often `word` occurs in a sample of `text`: the rarest word of a
// search leads it, so that the others are checked in as few entries as can be.
size_t SampleCount(std::string_view text, const std::string& word)
{
    // A shorter text is taken whole, as substr cuts the length to what is there.
    const std::string_view sample = text.substr(0, 256 * 1024);
    size_t count = 0;
    // Moves on by one byte, so overlapping hits count: "aa" is found three times in "aaaa".
    for (size_t at = FindIn(sample, 0, word); at != std::string_view::npos; at = FindIn(sample, at + 1, word))
        ++count;
    return count;
}

}  // namespace

std::vector<const Entry*> Catalogue::Search(const std::vector<std::string>& words) const
{
    // Required by SearchPage but dropped here: with a page as large as the catalogue, the result
    // already holds every match.
    size_t total = 0;
    return SearchPage(words, 0, entries.size(), &total);
}

std::vector<const Entry*> Catalogue::SearchPage(const std::vector<std::string>& words, size_t first, size_t count,
                                                size_t* total) const
{
    std::vector<const Entry*> shown;
    const std::vector<std::string> allWords = SearchWords(words);
    // With no words left to look for, every entry matches, in catalogue order.
    if (allWords.empty()) {
        *total = entries.size();
        // Comparing `i - first` with `count` avoids the sum `first + count`, which could overflow
        // for a huge count.
        for (size_t i = first; i < entries.size() && i - first < count; ++i)
            shown.push_back(&entries[i]);
        return shown;
    }
    // Only the shown matches are kept, the others counted: a search that
    // matches every entry costs no memory for them.
    *total = 0;
    // Until it is raised, `*total` is the zero-based rank of this match. With `first` 20 and
    // `count` 10, the matches ranked 20 to 29 are kept and the others only counted.
    const auto found = [&](size_t index) {
        if (*total >= first && *total - first < count)
            shown.push_back(&entries[index]);
        ++*total;
    };
    std::vector<std::string> wanted = allWords;
    const std::string_view text(m_searchText);
    std::vector<size_t> counts;
    for (const std::string& word : wanted)
        counts.push_back(SampleCount(text, word));
    // The sample only decides the order of the checks; a poor guess costs time but does not change
    // the matches. On a tie the earliest word leads.
    const size_t rarest = static_cast<size_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    std::swap(wanted[0], wanted[rarest]);

    size_t index = 0;
    // Each round settles one entry and then jumps to the next hit of the leading word, so entries
    // without that word are never looked at singly.
    for (size_t at = FindIn(text, 0, wanted[0]); at != std::string_view::npos;) {
        // The entry the leading word was found in (the starts go forward
        // with the search), then its other words.
        while (m_searchStarts[index + 1] <= at)
            ++index;
        const size_t start = m_searchStarts[index];
        const size_t end = m_searchStarts[index + 1];
        const std::string_view entryText = text.substr(start, end - start);
        // A word may stand anywhere in the title or the artist, also inside a longer word. With a
        // single search word the range is empty and all_of is true.
        const bool all = std::all_of(wanted.begin() + 1, wanted.end(), [&](const std::string& word) {
            return FindIn(entryText, 0, word) != std::string_view::npos;
        });
        if (all)
            found(index);
        // Resumes at the end of this entry, so that an entry holding the leading word several
        // times is counted once.
        at = FindIn(text, end, wanted[0]);
    }
    return shown;
}

// Rebuilds everything derived from the entries, starting from empty so that it can be run again.
void Catalogue::Index()
{
    m_byId.clear();
    m_searchText.clear();
    m_searchStarts.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        entry.searchTitle = NormalizeUtf8ForSearch(entry.title);
        entry.searchArtist = NormalizeUtf8ForSearch(entry.artist);
        // Of two entries with the same id, the later one is the one Find returns.
        m_byId[entry.id] = i;
        // Taken before the text is appended: entry texts of 10 and 15 bytes give the starts 0, 10
        // and, after the loop, 25.
        m_searchStarts.push_back(m_searchText.size());
        // Ends with '_' too: no word runs from one entry into the next.
        m_searchText += entry.searchTitle + "_" + entry.searchArtist + "_";
    }
    // One start more than there are entries: SearchPage reads `index + 1` for the last entry too,
    // and its walk over the starts needs this end to stop at.
    m_searchStarts.push_back(m_searchText.size());
}

// A positive `songSeconds` wins; zero or less falls back to the entry's own length.
int SongSeconds(const Entry& entry, int songSeconds)
{
    return songSeconds > 0 ? songSeconds : entry.seconds;
}

namespace {

struct Noun
{
    const char* word;
    // Chooses both the article and the form of the adjective.
    bool feminine;
};

struct Adjective
{
    const char* masculine;
    const char* feminine;
};

const Noun Nouns[] = {
    {u8"Rêve", false},     {"Soleil", false},   {"Matin", false},    {"Voyage", false},   {"Jardin", false},
    {"Silence", false},  {"Hiver", false},    {"Printemps", false}, {u8"Océan", false},   {u8"Désert", false},
    {"Nuage", false},    {"Piano", false},    {"Carnaval", false}, {u8"Métro", false},    {u8"Château", false},
    {"Boulevard", false}, {u8"Départ", false},  {"Retour", false},   {"Miroir", false},   {"Frisson", false},
    {u8"Lumière", true},   {"Nuit", true},      {"Pluie", true},     {u8"Forêt", true},     {u8"Rivière", true},
    {"Valse", true},     {"Chanson", true},   {u8"Étoile", true},    {u8"Fenêtre", true},   {u8"Mélodie", true},
    {"Ballade", true},   {"Promenade", true}, {u8"Fièvre", true},    {"Lune", true},      {"Saison", true},
    {u8"Tempête", true},   {"Route", true},     {"Plage", true},     {u8"Île", true},       {"Guitare", true},
};

const Adjective Adjectives[] = {
    {"bleu", "bleue"},         {u8"doré", u8"dorée"},       {"perdu", "perdue"},       {u8"éternel", u8"éternelle"},
    {u8"léger", u8"légère"},       {"secret", u8"secrète"},   {"fragile", "fragile"},    {u8"électrique", u8"électrique"},
    {"sauvage", "sauvage"},    {"infini", "infinie"},   {"lointain", "lointaine"}, {"nocturne", "nocturne"},
    {u8"brûlant", u8"brûlante"},   {"tranquille", "tranquille"}, {"premier", u8"première"}, {"dernier", u8"dernière"},
    {u8"étrange", u8"étrange"},    {"joyeux", "joyeuse"},   {u8"inachevé", u8"inachevée"}, {"d'argent", "d'argent"},
};

const char* const Places[] = {
    "Paris",  u8"Montréal", "Marseille", u8"Québec",   "Lyon",     "Bruxelles", u8"Genève",
    "Dakar",  u8"Nîmes",    u8"Besançon",  u8"Saint-Étienne", u8"Orléans", "Bordeaux", "Lausanne",
};

const char* const FirstNames[] = {
    u8"Amélie", u8"Hélène", u8"Zoé",    u8"Chloé", u8"Léa",   u8"Jérôme", u8"François", u8"Noémie",
    u8"Benoît", u8"Gaëlle", u8"Loïc",   u8"Céline", u8"Anaïs", u8"Raphaël", u8"Inès",   u8"Mathéo",
};

const char* const LastNames[] = {
    "Marchand", u8"Lefèvre",  u8"Bérubé", "Dubois",  "Moreau",  "Gauthier", "Rousseau",
    "Fontaine", "Mercier",  "Lacroix", u8"Béranger", "Tremblay", "Girard", "Chevalier",
};

const char* const Bands[] = {
    "Les Cigales",       "Les Baladins",     u8"Les Étoiles filantes", "Les Oiseaux de nuit",
    "Les Voyageurs",     u8"Les Rêveurs",      u8"Les Frères Lumière",   u8"Les Chats perchés",
    u8"Orchestre Fantôme", "Trio Azur",        "Quatuor Mistral",      u8"Duo Éphémère",
    "Les Lucioles",      "Les Petits Matins",
};

const char* const Versions[] = {"version longue", "en public", "remix", "acoustique", u8"démo"};

std::string Article(const Noun& noun)
{
    const std::string word = noun.word;
    // Élision before a vowel (and the accented capitals that start some nouns).
    static const std::string vowels[] = {"A", "E", "I", "O", "U", u8"É", u8"Î"};
    for (const std::string& v : vowels) {
        // Compares whole UTF-8 prefixes, since an accented capital takes two bytes: "Étoile" gives
        // "L'", "Pluie" gives "La ".
        if (word.compare(0, v.size(), v) == 0)
            return "L'";
    }
    return noun.feminine ? "La " : "Le ";
}

// Expects a word that starts with A to Z or one of the two accented capitals; the last step shifts
// the first byte without checking it.
std::string Lower(const char* word)
{
    std::string text = word;
    // Only ASCII and the accented capitals that start the nouns above.
    if (text.compare(0, 2, u8"É") == 0)
        return u8"é" + text.substr(2);
    if (text.compare(0, 2, u8"Î") == 0)
        return u8"î" + text.substr(2);
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string InventTitle(Random& random)
{
    // Noun and adjective are drawn before the form is chosen, even for forms that don't use them.
    // Adding, dropping or moving a draw changes the titles that come after it.
    const Noun& noun = random.Pick(Nouns);
    const Adjective& adjective = random.Pick(Adjectives);
    const char* adjectiveText = noun.feminine ? adjective.feminine : adjective.masculine;
    switch (random.Below(6)) {
    case 0:
    case 1:
        return std::string(noun.word) + " " + adjectiveText;
    case 2:
        // The noun moves behind its article and so loses its capital: "Pluie" with "Lyon" becomes
        // "La pluie de Lyon".
        return Article(noun) + Lower(noun.word) + " de " + random.Pick(Places);
    case 3: {
        const Noun& other = random.Pick(Nouns);
        return std::string(noun.word) + " et " + Lower(other.word);
    }
    case 4:
        return std::string("Chanson pour ") + random.Pick(FirstNames);
    default:
        return std::string(noun.word) + " " + adjectiveText + " (" + random.Pick(Versions) + ")";
    }
}

std::string InventArtist(Random& random)
{
    // A draw of 0 or 1 names a band, any other a person.
    if (random.Below(5) < 2)
        return random.Pick(Bands);
    return std::string(random.Pick(FirstNames)) + " " + random.Pick(LastNames);
}

// The songs that show the cases a client has to get right. They sit at
// fixed places of the catalogue so that they land on different result pages.
struct FixedSong
{
    const char* title;
    const char* artist;
    bool leadingBreak;
    bool absolutePath;
    // Gives the song a playlist of three entries instead of one with itself alone.
    bool severalTracks;
};

const FixedSong FixedSongs[] = {
    {u8"Café noir", "Juliette Marchand", false, false, true},
    {u8"Été 2006", "Les Cigales", false, false, false},
    {u8"Rock & Roll à Paris", "Johnny Delorme", false, true, false},
    {u8"Señorita del Mar", u8"Los Hermanos Díaz", false, false, true},
    {"Le \"Grand\" Soir", u8"Orchestre Fantôme", false, false, false},
    {"Au clair de la lune", u8"Chorale Saint-Éloi", true, false, false},
    {u8"Noël à Montréal", u8"Chloé Bérubé", true, true, false},
    {u8"Ça ira mieux demain", u8"Benoît Lacroix", false, false, true},
    {u8"Déjà vu", "Les Lucioles", false, true, true},
    {u8"Où es-tu ?", u8"Hélène Fontaine", false, false, false},
};
const size_t FixedCount = sizeof(FixedSongs) / sizeof(FixedSongs[0]);
const size_t FixedSpacing = 27;

// The fixed song at entry `i`, or null for an invented one.
const FixedSong* FixedSongAt(size_t i)
{
    // Places are 3, 30, 57 and so on up to 246. Entry 30 has remainder 3 and quotient 1, hence the
    // second song; entry 273 has quotient 10, past the table, and is invented.
    return i % FixedSpacing == 3 && i / FixedSpacing < FixedCount ? &FixedSongs[i / FixedSpacing] : nullptr;
}

}  // namespace

Catalogue GenerateCatalogue(size_t count)
{
    // The last fixed song sits at 9 * 27 + 3 = 246, so at least 247 entries are needed to hold
    // them all; a smaller request is raised to that.
    const size_t minimum = (FixedCount - 1) * FixedSpacing + 4;
    if (count < minimum)
        count = minimum;

    Catalogue catalogue;
    Random random(0x536F6E767972ull);  // "Sonvyr"
    std::set<std::string> titles;
    // Reserved before anything is invented, so that no invented title repeats a fixed one that
    // comes later.
    for (const FixedSong& fixed : FixedSongs)
        titles.insert(fixed.title);

    catalogue.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Entry& entry = catalogue.entries[i];
        // Ids follow the position: entry 3 is "1004".
        entry.id = std::to_string(1001 + i);
        if (const FixedSong* fixed = FixedSongAt(i)) {
            entry.title = fixed->title;
            entry.artist = fixed->artist;
            entry.leadingBreak = fixed->leadingBreak;
            entry.absolutePath = fixed->absolutePath;
        } else {
            std::string title = InventTitle(random);
            // Redraws a taken title up to 20 times. After that a number is added, and as it rises
            // with each try, the second loop must reach an unused title.
            for (int attempt = 0; titles.count(title) != 0 && attempt < 20; ++attempt)
                title = InventTitle(random);
            for (int n = 2; titles.count(title) != 0; ++n)
                title = InventTitle(random) + " " + std::to_string(n);
            titles.insert(title);
            entry.title = title;
            entry.artist = InventArtist(random);
            // Entries 4, 13, 22 get the break and 2, 5, 8 the absolute path. The two rules never
            // meet in one invented entry; only a fixed song can combine both.
            entry.leadingBreak = i % 9 == 4;
            entry.absolutePath = i % 3 == 2;
        }
        entry.seed = HashText(entry.id + "/" + entry.title);
        // The remainder is at most 40, so no song exceeds 60 seconds: a seed of 100 leaves 18 and
        // gives 38 seconds. Renaming a song changes its seed and thereby its length.
        entry.seconds = 20 + static_cast<int>(entry.seed % 41);
    }

    // Radio playlists: most hold the one song; some put it among others, and
    // not always first, so that a client has to pick the right track.
    for (size_t i = 0; i < count; ++i) {
        const FixedSong* fixed = FixedSongAt(i);
        // Invented entries with several tracks are 5, 11, 17 and so on, all odd, so their own song
        // comes last. The middle place falls to fixed songs at even entries, such as 84.
        const bool several = fixed ? fixed->severalTracks : i % 6 == 5;
        std::vector<size_t>& playlist = catalogue.entries[i].playlist;
        if (!several) {
            playlist = {i};
        } else if (i % 2 == 0) {
            // Wraps round at the end: of 247 entries, entry 192 gets 229, 192 and 46. As `count`
            // is at least 247, the three always differ.
            playlist = {(i + 37) % count, i, (i + 101) % count};
        } else {
            playlist = {(i + 37) % count, (i + 101) % count, i};
        }
    }

    catalogue.featured = 3;  // u8"Café noir", sponsored on every result page
    // Must follow the loop that sets ids, titles and artists, or searches would miss them.
    catalogue.Index();
    return catalogue;
}

}  // namespace sonvyr
