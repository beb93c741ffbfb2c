#include "loading/LoaderLogic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

const wxString BASE_START = "javascript:openRadio('";
const wxString BASE_END = "?autoplay=')";
const wxString TITLE_START = "title=\"";
const wxString TITLE_END = "\"";
const wxString PATH_START = "path=\"";
const wxString PATH_END = "\"/>";
const wxString ABSOLUTE_MARKER = "http://";

// printf's "%0.2f", but with a decimal point whatever the locale.
wxString TwoDecimals(double value)
{
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return wxString(text, static_cast<size_t>(r.ptr - text));
}

// The first occurrence of a needle at or after a position; the positions
// asked for never go back, and the last answer is reused while it holds.
class NextOccurrence
{
public:
    NextOccurrence(const wxString& text, const wxString& needle) : m_text(text), m_needle(needle) {}

    size_t From(size_t from)
    {
        if (!m_valid || from < m_from || (m_at != wxString::npos && m_at < from)) {
            m_from = from;
            m_at = from > m_text.length() ? wxString::npos : m_text.find(m_needle, from);
            m_valid = true;
        }
        return m_at;
    }

private:
    const wxString& m_text;
    const wxString& m_needle;
    bool m_valid = false;
    size_t m_from = 0;
    size_t m_at = wxString::npos;
};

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
    NextOccurrence pathStarts(playlist, PATH_START), pathEnds(playlist, PATH_END), titles(playlist, title);
    size_t at = 0;  // where the remaining text starts
    for (;;) {
        const size_t titleStart = playlist.find(TITLE_START, at);
        if (titleStart == wxString::npos)
            break;
        at = titleStart + TITLE_START.length();
        const size_t titleEnd = std::min(playlist.find(TITLE_END, at), playlist.length());

        const size_t pathStart = pathStarts.From(at);
        if (pathStart == wxString::npos)
            return EntryChoice::NoPath;
        const size_t first = pathStart + PATH_START.length();
        // The end marker is searched from the start of the remaining text;
        // one that lies before the path leaves the path running to the end.
        const size_t pathEnd = pathEnds.From(at);
        const bool bounded = pathEnd != wxString::npos && pathEnd >= first;
        const size_t last = bounded ? pathEnd : playlist.length();
        if (pathEnd != wxString::npos)
            at = pathEnd + 1;

        const bool sameTitle = titleEnd - titleStart - TITLE_START.length() == title.length() &&
                               playlist.compare(titleStart + TITLE_START.length(), title.length(), title) == 0;
        const size_t found = titles.From(first);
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
    return path.find(ABSOLUTE_MARKER) != wxString::npos ? path : baseUrl + path;
}

wxString FormatSpeed(float bytesPerSecond)
{
    if (bytesPerSecond < 1024) {
        char text[32];
        std::snprintf(text, sizeof text, "%d octets/sec.", static_cast<int>(bytesPerSecond));
        return text;
    }
    const float k = bytesPerSecond / 1024;
    if (k < 1024)
        return TwoDecimals(k) + " Ko/sec.";
    return TwoDecimals(k / 1024) + " Mo/sec.";
}
