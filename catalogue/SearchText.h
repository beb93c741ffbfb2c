#pragma once
// The text side of a search: keywords to URL, and a result page to entries.
// None of this touches a window.
#include <wx/string.h>

#include <vector>

// Lower-cases ASCII capitals and turns every character outside the allowed
// set (a-z, 0-9 and àâäçèéêëîïôùû) into "_". Same length as `text`.
wxString NormalizeKeywords(const wxString& text);

// The address of the result page that starts at entry `start` (0, 50,
// 100...): ServiceUrl("/search/" + start + "/" + keywords), so http://
// unless the service host names its scheme.
wxString BuildSearchUrl(int start, const wxString& keywords);

// True when the page's first "Next" is directly followed by "</div>": the
// word stands there without a link to a next page. A page without any
// "Next" is read as if one ended before its fourth character: it is the last
// only when its characters 3 to 8 (counted from 0) read "</div>". So in
// practice a page without "Next" is not the last, and a search run ends on
// the first page that lists no entry instead (loading/SearchRun).
bool IsLastResultsPage(const wxString& page);

// False for what no page of text holds: control characters other than
// white space (binary bytes, however they were decoded). A page that lists
// nothing, or reads oddly, is still text.
bool IsText(const wxString& page);

struct ResultEntry
{
    wxString title;    // link text, leading white space removed
    wxString entryId;  // the link's text after "/open/"
};

// Every entry link of a result page, in page order, but the adverts (links
// with an "onClick" before their title). Runs in time linear in the page
// size.
std::vector<ResultEntry> ScrapeResultsPage(const wxString& page);
