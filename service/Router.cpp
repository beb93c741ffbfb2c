/*
 * Turns a request target into a Reply. Handle splits the target, takes one catalogue snapshot and
 * tests the segments shape by shape; pages and the playlist are rendered into the reply's body at
 * once, while an audio request only gets its entry named. OpenSong is the second step for those:
 * it has the store open or make the file and turns the outcome into 200, 404, 500 or 503. What
 * changes between requests lies in the store and the live catalogue, not in the router.
 */
#include "service/Router.h"

#include "service/Keywords.h"
#include "service/PathSafety.h"
#include "service/SongStore.h"
#include "service/Text.h"

#include <algorithm>
#include <utility>

namespace sonvyr {

namespace {

const char* const HtmlType = "text/html; charset=utf-8";


// Compares addresses, not identifiers, so both entries must come from the very catalogue given; an
// equal entry of another snapshot would not match.
bool InPlaylist(const Catalogue& catalogue, const Entry& radio, const Entry& track)
{
    return std::any_of(radio.playlist.begin(), radio.playlist.end(),
                       [&](size_t index) { return &catalogue.entries[index] == &track; });
}

}  // namespace

Router::Router(const Catalogue& catalogue, SongStore& store, int songSeconds, std::string scheme)
    // The caller keeps the catalogue alive: held without owning it.
    : Router(std::make_shared<LiveCatalogue>(std::shared_ptr<const Catalogue>(std::shared_ptr<void>(), &catalogue)),
             store, songSeconds, std::move(scheme))
{
}

Router::Router(std::shared_ptr<const LiveCatalogue> live, SongStore& store, int songSeconds, std::string scheme)
    : m_live(std::move(live)), m_store(store), m_songSeconds(songSeconds), m_scheme(std::move(scheme))
{
}

Reply Router::Page(std::string html) const
{
    Reply reply;
    reply.status = 200;
    reply.contentType = HtmlType;
    reply.body = std::move(html);
    return reply;
}

Reply Router::NotFound() const
{
    Reply reply;
    reply.status = 404;
    reply.contentType = HtmlType;
    reply.body = RenderNotFoundPage();
    return reply;
}

// The status stays at its default 404 here, so a caller must look at the song field before the
// status and go on to OpenSong.
Reply Router::Song(const Entry& entry) const
{
    Reply reply;
    reply.song = &entry;
    return reply;
}

Reply Router::OpenSong(const Entry& entry) const
{
    Reply reply;
    bool busy = false;
    reply.audio = m_store.Open(entry, &busy);
    // Tested before the other failures: a busy store hands back null audio too, which would
    // otherwise pass for a missing file or a failed song.
    if (busy) {
        reply.status = 503;
        reply.retryAfter = 5;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "Too many songs are being made; try again in a moment.\n";
        return reply;
    }
    if (!reply.audio && !entry.sourceFile.empty())
        return NotFound();  // the user's file is gone, or now leads outside the folder
    if (!reply.audio) {
        reply.status = 500;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "The song could not be made or read.\n";
        return reply;
    }
    reply.status = 200;
    reply.contentType = "audio/mpeg";
    return reply;
}

Reply Router::Search(const Catalogue& catalogue, const Site& site, const std::string& start,
                     const std::string& keywords) const
{
    if (!IsCatalogueId(start))
        return NotFound();
    SearchView view;
    // IsCatalogueId has limited the text to nine digits, so the sum stays below 1000000000 and
    // cannot overflow; "20" gives 2, then 2 * 10 + 0 = 20.
    for (char digit : start)
        view.start = view.start * 10 + static_cast<size_t>(digit - '0');
    view.normalized = NormalizeUtf8ForSearch(keywords);
    view.shown = catalogue.SearchPage(SplitWords(view.normalized), view.start, ResultsPerPage, &view.total);
    if (catalogue.featured < catalogue.entries.size())
        view.featured = &catalogue.entries[catalogue.featured];
    return Page(RenderSearchPage(site, view));
}

Reply Router::Find(const std::string& target) const
{
    std::string words;
    const size_t query = target.find('?');
    if (query != std::string::npos) {
        // The added '&' finds q in first place as well as later, without matching the end of a
        // longer name. For "x=1&q=jazz" params is "&x=1&q=jazz", at is 4 and the value starts at
        // 7; with no '&' after it, substr runs to the end.
        const std::string params = "&" + target.substr(query + 1);
        const size_t at = params.find("&q=");
        if (at != std::string::npos &&
            !PercentDecode(params.substr(at + 3, params.find('&', at + 3) - at - 3), true, &words))
            return NotFound();
    }
    Reply reply;
    reply.status = 302;
    reply.contentType = HtmlType;
    // Without a q the words stay empty and the address is "/search/0/", whose empty last segment
    // still makes up the three that Handle asks for.
    reply.location = "/search/0/" + EscapeNormalizedForPath(NormalizeUtf8ForSearch(words));
    reply.body = "<html><body><a href=\"" + reply.location + "\">R&eacute;sultats</a></body></html>\n";
    return reply;
}

Reply Router::Handle(const std::string& target, const std::string& host) const
{
    std::vector<std::string> segments;
    if (!SplitRequestTarget(target, &segments))
        return NotFound();

    // Taken once per request, so that lookups, playlist indexes and rendering agree on one
    // catalogue even if the live one is replaced meanwhile.
    const std::shared_ptr<const Catalogue> held = m_live->Current();
    const Catalogue& catalogue = *held;
    Site site;
    site.scheme = m_scheme;
    site.host = host;
    site.songSeconds = m_songSeconds;
    const size_t count = segments.size();
    const std::string& first = segments[0];

    if (count == 1 && first.empty())
        return Page(RenderHomePage(catalogue));
    if (count == 1 && first == "find")
        return Find(target);
    if (count == 3 && first == "search")
        return Search(catalogue, site, segments[1], segments[2]);
    if (count == 2 && first == "open") {
        const Entry* entry = IsCatalogueId(segments[1]) ? catalogue.Find(segments[1]) : nullptr;
        return entry ? Page(RenderEntryPage(site, catalogue, *entry)) : NotFound();
    }
    if (count == 2 && first == "media") {
        std::string id;
        const Entry* entry = ParseAudioFileName(segments[1], &id) ? catalogue.Find(id) : nullptr;
        if (!entry)
            return NotFound();
        Reply reply = Song(*entry);
        // The entry pointer outlives this call, so the reply shares ownership of the catalogue it
        // points into.
        reply.catalogue = held;
        return reply;
    }
    // The closing slash counts: "/radio/7/" gives three segments, the last one empty, while
    // "/radio/7" gives two and ends as a 404.
    if (count >= 3 && first == "radio") {
        const Entry* radio = IsCatalogueId(segments[1]) ? catalogue.Find(segments[1]) : nullptr;
        if (!radio)
            return NotFound();
        if (count == 3 && segments[2].empty())
            return Page(RenderRadioPage(site, catalogue, *radio));
        if (count == 4 && segments[2] == "sounds" && segments[3] == "playlist.php") {
            Reply reply = Page(RenderPlaylist(site, catalogue, *radio));
            reply.contentType = "text/xml; charset=utf-8";
            return reply;
        }
        std::string id;
        if (count == 4 && segments[2] == "sounds" && ParseAudioFileName(segments[3], &id)) {
            const Entry* track = catalogue.Find(id);
            if (track && InPlaylist(catalogue, *radio, *track)) {
                Reply reply = Song(*track);
                reply.catalogue = held;
                return reply;
            }
        }
    }
    return NotFound();
}

}  // namespace sonvyr
