/*
 * Builds the service's HTML pages and its XML playlist as whole strings, with no state kept
 * between calls. Each page is PageStart, a body of its own and PageEnd, which closes what
 * PageStart opened. Titles, artists and keywords stay plain text until they are put into markup,
 * where EscapeHtml is applied once; ids and addresses are mostly inserted as they are. The entry
 * page links to the radio's base URL, and the relative track paths in the playlist and the radio
 * page are meant to be resolved against that URL.
 */
#include "service/Pages.h"

#include "service/Keywords.h"
#include "service/Text.h"

#include <algorithm>
#include <cstdio>

namespace sonvyr {

namespace {

// No text before a result page's pager may hold the word the clients look
// for to find it (see RenderSearchPage), so the style sheet and header stay
// free of it.
const char* const Style =
    "body{font-family:Verdana,Arial,sans-serif;margin:0;background:#f4f1ec;color:#222}"
    "#header{background:#5b2a86;color:#fff;padding:10px 20px}"
    "#header a.logo{color:#fff;font-size:24px;font-weight:bold;text-decoration:none;margin-right:30px}"
    "#header form{display:inline}"
    "#content{margin:20px;background:#fff;padding:15px 20px;border:1px solid #ddd}"
    "table.results{border-collapse:collapse;width:100%}"
    "table.results th{text-align:left;border-bottom:2px solid #5b2a86}"
    "table.results td{padding:3px 6px;border-bottom:1px solid #eee}"
    "tr.sponsor td{background:#fff6d5}"
    ".pager{margin:10px 0;color:#555}"
    "#footer{margin:20px;font-size:11px;color:#777}";

// Leaves body and the content div open for PageEnd to close. Both arguments are escaped here, so
// callers pass plain text; escaping it beforehand would show "&amp;amp;" for an ampersand. The
// query refills the search box.
std::string PageStart(const std::string& title, const std::string& query)
{
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    page += EscapeHtml(title);
    page += "</title>\n<style>";
    page += Style;
    page += "</style>\n</head>\n<body>\n<div id=\"header\">\n<a class=\"logo\" href=\"/\">Sonvyr</a>\n";
    page += "<form action=\"/find\" method=\"get\"><input type=\"text\" name=\"q\" size=\"40\" value=\"";
    page += EscapeHtml(query);
    page += "\"> <input type=\"submit\" value=\"Chercher\"></form>\n</div>\n<div id=\"content\">\n";
    return page;
}

// The script is inserted as it is, so it must be fixed text that ends with a line break, not
// something built from a title or a request.
std::string PageEnd(const std::string& script = std::string())
{
    std::string page = u8"</div>\n<div id=\"footer\">Sonvyr &#8211; la musique en ligne. Catalogue de démonstration.</div>\n";
    if (!script.empty())
        page += "<script type=\"text/javascript\">\n" + script + "</script>\n";
    page += "</body>\n</html>\n";
    return page;
}

// keywordsPath must already be escaped for a URL. With 120 matches and a start of 50 there are
// (120 + 49) / 50 = 3 pages and this is page 2, with links to 0 and 100.
std::string Pager(const SearchView& view, const std::string& keywordsPath)
{
    const size_t total = view.total;
    const size_t pages = std::max<size_t>(1, (total + ResultsPerPage - 1) / ResultsPerPage);
    // A start past the end still names a page that exists: with 120 matches, a start of 500 would
    // be page 11 and is shown as 3.
    const size_t page = std::min(pages, view.start / ResultsPerPage + 1);
    std::string pager = "<div class=\"pager\">Page " + std::to_string(page) + " sur " + std::to_string(pages) + " : ";
    if (view.start > 0) {
        // Starts are unsigned and need not be multiples of 50: from 30 the link goes to 0, where a
        // plain subtraction would wrap round to a huge number.
        const size_t previous = view.start > ResultsPerPage ? view.start - ResultsPerPage : 0;
        pager += "<a href=\"/search/" + std::to_string(previous) + "/" + keywordsPath + "\">Previous</a>";
    } else {
        pager += "Previous";
    }
    pager += " | ";
    // With exactly 100 matches, the page starting at 50 is the last: 50 + 50 is not below 100.
    if (view.start + ResultsPerPage < total)
        pager += "<a href=\"/search/" + std::to_string(view.start + ResultsPerPage) + "/" + keywordsPath +
                 "\">Next</a></div>\n";
    else
        pager += "Next</div>\n";  // nothing may come between the word and the tag here
    return pager;
}

// prefix, title and artist are escaped here; rowClass and onClick are not, and must be fixed text
// without double quotes.
std::string ResultRow(const Site& site, const Entry& entry, const std::string& rowClass, const std::string& prefix,
                      const std::string& onClick)
{
    std::string row = "<tr" + (rowClass.empty() ? std::string() : " class=\"" + rowClass + "\"") + "><td><a href=\"/open/" +
                      entry.id + "\"";
    if (!onClick.empty())
        row += " onClick=\"" + onClick + "\"";
    row += ">";
    // Some entries put a line break and spaces before their title. A browser shows the row no
    // differently, but whoever reads the markup has to trim the title. Rows with a script never
    // get it.
    if (entry.leadingBreak && onClick.empty())
        row += "\n            ";
    row += EscapeHtml(prefix + entry.title) + "</a></td><td>" + EscapeHtml(entry.artist) + "</td><td>" +
           FormatDuration(EntrySeconds(site, entry)) + "</td></tr>\n";
    return row;
}

// The keywords arrive in ISO-8859-1 while the pages are UTF-8, so each word is converted. The
// result is not yet escaped for HTML.
std::string DisplayKeywords(const std::string& normalized)
{
    std::string words;
    for (const std::string& word : SplitWords(normalized))
        words += (words.empty() ? "" : " ") + Latin1ToUtf8(word);
    return words;
}

// Gives either a full URL or a path relative to the radio's base URL: in radio 7, "sounds/12.mp3"
// stands for "/radio/7/sounds/12.mp3".
std::string TrackPath(const Site& site, const Entry& track)
{
    if (track.absolutePath)
        return site.scheme + "://" + site.host + "/media/" + track.id + ".mp3";
    return "sounds/" + track.id + ".mp3";
}

}  // namespace

// One pass over the text, so the ampersands it adds are not escaped again. Apostrophes are left
// alone: an attribute holding the result must be in double quotes. The bytes of UTF-8 letters pass
// through unchanged.
std::string EscapeHtml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

// Minutes are not turned into hours: 185 gives "3:05" and 3725 gives "62:05".
std::string FormatDuration(int seconds)
{
    if (seconds <= 0)
        return std::string();
    char text[32];
    snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// A 0 from here becomes an empty cell in the results, no length line on the entry page and
// duration="0" in the playlist.
int EntrySeconds(const Site& site, const Entry& entry)
{
    if (!entry.sourceFile.empty())
        return 0;
    return SongSeconds(entry, site.songSeconds);
}

std::string RenderSearchPage(const Site& site, const SearchView& view)
{
    const std::string keywords = DisplayKeywords(view.normalized);
    const std::string keywordsPath = EscapeNormalizedForPath(view.normalized);
    const size_t total = view.total;
    // With 120 matches, a start of 100 gives 100 and 120, shown as titles 101 to 120. A start of
    // 200 gives 120 for both, which selects the message that none are left and drops the table.
    const size_t first = std::min(view.start, total);
    const size_t last = std::min(total, view.start + ResultsPerPage);

    std::string page = PageStart(u8"Sonvyr – Recherche : " + keywords, keywords);
    page += u8"<h1>Résultats pour « " + EscapeHtml(keywords) + u8" »</h1>\n";
    if (total == 0)
        page += u8"<p class=\"count\">Aucun titre ne correspond à votre recherche.</p>\n";
    else if (first == last)
        page += "<p class=\"count\">" + std::to_string(total) + u8" titre(s) trouvé(s), aucun à partir de " +
                std::to_string(view.start + 1) + ".</p>\n";
    else
        page += "<p class=\"count\">" + std::to_string(total) + u8" titre(s) trouvé(s) &#8211; titres " +
                std::to_string(first + 1) + u8" à " + std::to_string(last) + "</p>\n";
    const std::string pager = Pager(view, keywordsPath);
    page += pager;

    if (first < last) {
        page += u8"<table class=\"results\">\n<tr><th>Titre</th><th>Artiste</th><th>Durée</th></tr>\n";
        // A sponsored row: its link runs a script before leaving the page.
        if (view.featured)
            page += ResultRow(site, *view.featured, "sponsor", u8"À la une : ", "return sponsor(this);");
        // i counts from the first of all matches, shown from the first on this page. The second
        // bound keeps the loop inside shown when it holds fewer entries than total promises.
        for (size_t i = first; i < last && i - first < view.shown.size(); ++i)
            page += ResultRow(site, *view.shown[i - first], i % 2 ? "odd" : "", "", "");
        page += "</table>\n";
        page += pager;
    }
    // Returning false keeps the browser from also following the sponsored link in the current
    // window.
    return page + PageEnd("function sponsor(link){window.open(link.href,'sonvyr');return false;}\n");
}

// The final slash matters: without it, a relative track path would replace the id instead of being
// added after it.
std::string RadioBaseUrl(const Site& site, const Entry& entry)
{
    return site.scheme + "://" + site.host + "/radio/" + entry.id + "/";
}

std::string RenderEntryPage(const Site& site, const Catalogue& catalogue, const Entry& entry)
{
    std::string page = PageStart(u8"Sonvyr – " + entry.title, std::string());
    page += "<div class=\"entry\">\n<h1>" + EscapeHtml(entry.title) + "</h1>\n";
    if (!entry.artist.empty())
        page += "<p class=\"artist\">" + EscapeHtml(entry.artist) + "</p>\n";
    const std::string duration = FormatDuration(EntrySeconds(site, entry));
    if (!duration.empty())
        page += u8"<p class=\"length\">Durée : " + duration + "</p>\n";
    // The address stops at "autoplay=" and openRadio adds the 1, so the link alone doesn't hold
    // the complete address.
    page += "<p><a class=\"listen\" href=\"javascript:openRadio('" + RadioBaseUrl(site, entry) +
            u8"?autoplay=')\">Écouter ce titre</a></p>\n";
    if (entry.playlist.size() > 1) {
        page += u8"<p class=\"tracks\">Dans la même radio :</p>\n<ul>\n";
        for (size_t index : entry.playlist) {
            const Entry& track = catalogue.entries[index];
            // Compares addresses, not ids, so entry must be the element of catalogue.entries
            // itself; a copy would be listed among its own companions.
            if (&track != &entry)
                page += "<li><a href=\"/open/" + track.id + "\">" + EscapeHtml(track.title) + "</a></li>\n";
        }
        page += "</ul>\n";
    }
    page += "</div>\n";
    return page + PageEnd("function openRadio(url){window.open(url+'1','radio','width=420,height=320');}\n");
}

// The playlist holds positions in catalogue.entries, written in its order and numbered from 1.
// EscapeHtml serves here too, as its four entities are also predefined in XML. Lengths are plain
// seconds, 185 and not "3:05".
std::string RenderPlaylist(const Site& site, const Catalogue& catalogue, const Entry& entry)
{
    // Clients take the first title="…" as a track's title and the next
    // path="…"/> as its file, so nothing else here carries either attribute
    // and path always comes last.
    std::string playlist = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<playlist version=\"1\" radio=\"" + entry.id +
                           "\">\n<trackList>\n";
    int number = 1;
    for (size_t index : entry.playlist) {
        const Entry& track = catalogue.entries[index];
        playlist += "<track num=\"" + std::to_string(number++) + "\" title=\"" + EscapeHtml(track.title) +
                    "\" artist=\"" + EscapeHtml(track.artist) + "\" duration=\"" +
                    std::to_string(EntrySeconds(site, track)) + "\" path=\"" + TrackPath(site, track) + "\"/>\n";
    }
    return playlist + "</trackList>\n</playlist>\n";
}

// Relative track paths only work if the page is served under the base URL with its final slash.
// With preload off, opening a long radio doesn't make the browser fetch every file.
std::string RenderRadioPage(const Site& site, const Catalogue& catalogue, const Entry& entry)
{
    std::string page = PageStart(u8"Sonvyr radio – " + entry.title, std::string());
    page += "<h1>Radio : " + EscapeHtml(entry.title) + "</h1>\n<ol>\n";
    for (size_t index : entry.playlist) {
        const Entry& track = catalogue.entries[index];
        page += "<li>" + EscapeHtml(track.title) + " <audio controls preload=\"none\" src=\"" +
                EscapeHtml(TrackPath(site, track)) + "\"></audio></li>\n";
    }
    page += "</ol>\n";
    return page + PageEnd();
}

std::string RenderHomePage(const Catalogue& catalogue)
{
    std::string page = PageStart(u8"Sonvyr – la musique en ligne", std::string());
    page += "<h1>Bienvenue sur Sonvyr</h1>\n<p>" + std::to_string(catalogue.entries.size()) +
            u8" titres à écouter. Cherchez un titre ou un artiste ci-dessus.</p>\n";
    page += "<h2>Quelques titres</h2>\n<ul>\n";
    // The first ten in catalogue order, or fewer when it holds less.
    for (size_t i = 0; i < catalogue.entries.size() && i < 10; ++i) {
        const Entry& entry = catalogue.entries[i];
        page += "<li><a href=\"/open/" + entry.id + "\">" + EscapeHtml(entry.title) + "</a> &#8211; " +
                EscapeHtml(entry.artist) + "</li>\n";
    }
    page += "</ul>\n";
    return page + PageEnd();
}

// The requested address is not repeated in the page.
std::string RenderNotFoundPage()
{
    return PageStart(u8"Sonvyr – Page introuvable", std::string()) +
           u8"<h1>Page introuvable</h1>\n<p>Cette adresse ne correspond à aucune page de Sonvyr.</p>\n" +
           PageEnd();
}

}  // namespace sonvyr
