/*
 * Turns keywords into the address of a result page, and the page that comes back into entries.
 * BuildSearchUrl appends the keywords as it gets them, so they need NormalizeKeywords first. The
 * scraper walks from one entry marker to the next with four ForwardFinders that reuse their last
 * answer, so the positions asked of each must not go backwards if the scan is to stay linear. A
 * missing end tag costs only its own entry, whose text is cut at the next marker. The functions
 * keep no state between calls.
 */
#include "catalogue/SearchText.h"

#include "catalogue/ForwardFinder.h"
#include "catalogue/ServiceHost.h"

#include <algorithm>

namespace {

const wxString AllowedKeywordChars = L"abcdefghijklmnopqrstuvwxyz0123456789àâäçèéêëîïôùû";

const wxString EntryMarker = "<td><a href=\"/open/";
const wxString TitleOpener = "\">";
const wxString TitleCloser = "</a></td>";
const wxString ClickHandler = "onClick";

}  // namespace

wxString NormalizeKeywords(const wxString& text)
{
    wxString normalized;
    normalized.reserve(text.length());
    for (wxUniChar c : text) {
        // Only ASCII capitals are lowered: "Été 2" becomes "_té_2", as É is outside the allowed
        // set.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c.GetValue() - 'A' + 'a');
        normalized += AllowedKeywordChars.Find(c) == wxNOT_FOUND ? wxUniChar('_') : c;
    }
    return normalized;
}

wxString BuildSearchUrl(int start, const wxString& keywords)
{
    return ServiceUrl(wxString::Format("/search/%d/", start) + keywords);
}

bool IsLastResultsPage(const wxString& page)
{
    const size_t next = page.find("Next");
    const size_t from = next == wxString::npos ? 3 : next + 4;
    // The length check keeps the compare from starting beyond the end of a short page.
    return from <= page.length() && page.compare(from, 6, "</div>") == 0;
}

bool IsText(const wxString& page)
{
    for (wxUniChar c : page) {
        const wxUniChar::value_type code = c.GetValue();
        const bool space = code == '\t' || code == '\n' || code == '\v' || code == '\f' || code == '\r';
        if ((code < 0x20 && !space) || code == 0x7F)
            return false;
    }
    return true;
}

std::vector<ResultEntry> ScrapeResultsPage(const wxString& page)
{
    std::vector<ResultEntry> entries;
    ForwardFinder markers(page, EntryMarker), openers(page, TitleOpener), closers(page, TitleCloser),
        handlers(page, ClickHandler);

    size_t marker = markers.Find(0);
    while (marker != wxString::npos) {
        const size_t rest = marker + EntryMarker.length();
        const size_t nextMarker = markers.Find(rest);
        // A link whose id or title lacks its end stops at the next entry,
        // so a broken page cannot make every later entry swallow the rest.
        const size_t limit = nextMarker == wxString::npos ? page.length() : nextMarker;
        // Moved on before the advert test, since its `continue` would otherwise meet the same
        // marker forever.
        marker = nextMarker;

        const size_t opener = openers.Find(rest);
        const size_t handler = handlers.Find(rest);
        if (handler != wxString::npos && opener != wxString::npos && handler <= opener)
            continue;  // a link with a click handler is an advert, not a song

        ResultEntry entry;
        const size_t idEnd = std::min(opener, limit);
        entry.entryId = page.substr(rest, idEnd - rest);

        // Without an opener the title starts one character into the link.
        const size_t titleStart = opener == wxString::npos ? rest + 1 : opener + TitleOpener.length();
        const size_t closer = closers.Find(rest);
        // A closer found before the title starts belongs to other text and is ignored.
        const size_t titleEnd = std::min(closer == wxString::npos || closer < titleStart ? limit : closer, limit);
        if (titleStart < titleEnd)
            entry.title = page.substr(titleStart, titleEnd - titleStart);
        entry.title.Trim(false);
        entries.push_back(std::move(entry));
    }
    return entries;
}
