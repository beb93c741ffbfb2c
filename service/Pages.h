#pragma once
// The service's documents: HTML pages that look like a real music site's,
// holding the markers clients read (result links, the pager's "Next", the
// radio link), and the radio playlists.
#include "service/Catalogue.h"

#include <string>
#include <vector>

namespace sonvyr {

constexpr size_t ResultsPerPage = 50;

// What every page needs to know about the site.
struct Site
{
    std::string scheme = "http";  // or "https": how the request came in
    std::string host;         // "host:port" the request came in on
    int songSeconds = 0;      // when > 0, every synthesised song's length
};

// & < > " as entities, so that a text reads the same in any place of a page.
std::string EscapeHtml(const std::string& text);

// "m:ss", or an empty text for 0.
std::string FormatDuration(int seconds);

// The length shown for an entry, 0 when unknown (the user's own files).
int EntrySeconds(const Site& site, const Entry& entry);

struct SearchView
{
    std::string normalized;  // the request's keywords, normalised (ISO-8859-1)
    size_t start = 0;        // index of the first result shown
    size_t total = 0;                 // how many entries match
    std::vector<const Entry*> shown;  // the matches from `start` on, at most ResultsPerPage
    const Entry* featured = nullptr;  // the sponsored row, if any
};

// At most 50 results from `start`. The pager comes before the results, so
// its "Next" is the page's first: a link while more results follow, plain
// text right before "</div>" on the last page.
std::string RenderSearchPage(const Site& site, const SearchView& view);

// The entry page, with the radio link
// javascript:openRadio('SCHEME://HOST/radio/ID/?autoplay=').
std::string RenderEntryPage(const Site& site, const Catalogue& catalogue, const Entry& entry);

// The radio's base URL: "SCHEME://HOST/radio/ID/".
std::string RadioBaseUrl(const Site& site, const Entry& entry);

// The playlist document: one <track title="…" … path="…"/> per track, the
// path relative to the radio's base URL or a full URL on the service.
std::string RenderPlaylist(const Site& site, const Catalogue& catalogue, const Entry& entry);

// The little player page a browser opens for a radio.
std::string RenderRadioPage(const Site& site, const Catalogue& catalogue, const Entry& entry);

std::string RenderHomePage(const Catalogue& catalogue);
std::string RenderNotFoundPage();

}  // namespace sonvyr
