#pragma once
// The songs the service offers: each entry has its own page and a radio
// playlist of one or more tracks, one of which is the entry's own song.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sonvyr {

struct Entry
{
    std::string id;      // decimal digits, unique
    std::string title;   // plain UTF-8 text, trimmed
    std::string artist;  // plain UTF-8 text, may be empty
    // The result list writes the link text after a line break and blanks,
    // as hand-made pages do.
    bool leadingBreak = false;
    // Where the entry's own file is named in playlists: a full URL on the
    // service rather than a path relative to the radio's base URL.
    bool absolutePath = false;
    // Indices into Catalogue::entries: the radio playlist, own song included.
    std::vector<size_t> playlist;

    // A synthesised song: its length and the seed of its tune.
    int seconds = 0;
    uint64_t seed = 0;
    // A song from the user's music folder: its path inside Catalogue::musicDir,
    // with no link on the way. Empty otherwise.
    std::string sourceFile;

    // Both normalised for matching (see Keywords.h).
    std::string searchTitle;
    std::string searchArtist;
};

struct Catalogue
{
    std::vector<Entry> entries;
    // The folder the songs come from when they are the user's own files.
    std::string musicDir;
    // The entry advertised on every result page through a link with a click
    // handler (a sponsored row); an index into entries, or npos.
    size_t featured = static_cast<size_t>(-1);

    // The entry with this identifier, or null.
    const Entry* Find(const std::string& id) const;
    // Every entry whose title or artist holds all the words, in catalogue
    // order. At most MostSearchWords words are looked for (see SearchWords).
    std::vector<const Entry*> Search(const std::vector<std::string>& words) const;
    // The same matches' count in *total, and only those from the `first`-th
    // on, at most `count`: what one result page shows.
    std::vector<const Entry*> SearchPage(const std::vector<std::string>& words, size_t first, size_t count,
                                         size_t* total) const;

    // Fills the search fields and the identifier index; call after filling entries.
    void Index();

private:
    std::map<std::string, size_t> m_byId;
    // Every entry's "title_artist" (normalised), one after another, and
    // where each starts (one more at the end): the longest word is looked
    // for in the whole text at once, the others in the entries it was
    // found in. A word never holds '_', so it cannot run from a title into
    // an artist.
    std::string m_searchText;
    std::vector<size_t> m_searchStarts;
};

// A synthesised song's length: `songSeconds` when > 0 (one length set for
// every song), else the entry's own.
int SongSeconds(const Entry& entry, int songSeconds);

// The invented catalogue: `count` songs (at least the dozen fixed ones that
// show the unusual cases), the same on every run.
Catalogue GenerateCatalogue(size_t count = 300);

}  // namespace sonvyr
