#pragma once
// The text side of a search: keywords to URL, and a result page to entries.
// None of this touches a window.
#include <wx/string.h>

#include <vector>

// Lower-cases ASCII capitals and turns every character outside the allowed
// set (a-z, 0-9 and àâäçèéêëîïôùû) into "_". Same length as `text`.
wxString NormalizeKeywords(const wxString& text);

// "http://" + the service host + "/search/" + start + "/" + keywords.
wxString BuildSearchUrl(int start, const wxString& keywords);

// True when the first "Next" of the page is directly followed by "</div>".
bool IsLastResultsPage(const wxString& page);

struct ResultEntry
{
    wxString title;    // link text, leading white space removed
    wxString entryId;  // the link's text after "/open/"
};

// Every entry link of a result page, in page order. Runs in time linear in
// the page size.
std::vector<ResultEntry> ScrapeResultsPage(const wxString& page);
