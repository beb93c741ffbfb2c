#include "catalogue/EntryPage.h"

#include "catalogue/ForwardFinder.h"

#include <algorithm>

namespace {

const wxString BASE_START = "javascript:openRadio('";
const wxString BASE_END = "?autoplay=')";
const wxString TITLE_START = "title=\"";
const wxString TITLE_END = "\"";
const wxString PATH_START = "path=\"";
const wxString PATH_END = "\"/>";
// A path holding either is a complete URL.
const wxString ABSOLUTE_MARKER = "http://";
const wxString SECURE_MARKER = "https://";

}  // namespace

const wxString PLAYLIST_NAME = "sounds/playlist.php";

bool ExtractBaseUrl(const wxString& entryPage, wxString& baseUrl)
{
    const size_t start = entryPage.find(BASE_START);
    const size_t end = entryPage.find(BASE_END);
    if (start == wxString::npos || end == wxString::npos || end < start + BASE_START.length())
        return false;
    baseUrl = entryPage.substr(start + BASE_START.length(), end - start - BASE_START.length());
    return true;
}

EntryChoice ChoosePlaylistEntry(const wxString& playlist, const wxString& title, wxString& path)
{
    // The walk only moves forward, and the next of each marker is
    // remembered, so a document of any size is read in linear time: the
    // service's document is not trusted to be small.
    path.clear();
    ForwardFinder pathStarts(playlist, PATH_START), pathEnds(playlist, PATH_END), titles(playlist, title);
    size_t at = 0;  // where the remaining text starts
    for (;;) {
        const size_t titleStart = playlist.find(TITLE_START, at);
        if (titleStart == wxString::npos)
            break;
        at = titleStart + TITLE_START.length();
        const size_t titleEnd = std::min(playlist.find(TITLE_END, at), playlist.length());

        const size_t pathStart = pathStarts.Find(at);
        if (pathStart == wxString::npos)
            return EntryChoice::NoPath;
        const size_t first = pathStart + PATH_START.length();
        // The end marker is searched from the start of the remaining text;
        // one that lies before the path leaves the path running to the end.
        const size_t pathEnd = pathEnds.Find(at);
        const bool bounded = pathEnd != wxString::npos && pathEnd >= first;
        const size_t last = bounded ? pathEnd : playlist.length();
        if (pathEnd != wxString::npos)
            at = pathEnd + 1;

        const bool sameTitle = titleEnd - titleStart - TITLE_START.length() == title.length() &&
                               playlist.compare(titleStart + TITLE_START.length(), title.length(), title) == 0;
        const size_t found = titles.Find(first);
        const bool inPath = found != wxString::npos && found + title.length() <= last;
        if (sameTitle || inPath) {
            path = playlist.substr(first, last - first);
            break;
        }
    }
    return path.empty() ? EntryChoice::NotFound : EntryChoice::Chosen;
}

wxString MakeFileUrl(const wxString& baseUrl, const wxString& path)
{
    const bool complete = path.find(ABSOLUTE_MARKER) != wxString::npos || path.find(SECURE_MARKER) != wxString::npos;
    return complete ? path : baseUrl + path;
}
