#pragma once
// How a loader finds an entry's audio file in the service's pages. No
// windows, no network.
#include <wx/string.h>

// The base URL that the entry page names, between "javascript:openRadio('"
// and "?autoplay=')". False when either marker is missing or they are out of
// order: such a page cannot lead to a file.
bool ExtractBaseUrl(const wxString& entryPage, wxString& baseUrl);

// The playlist document's name, appended to the base URL.
extern const wxString PLAYLIST_NAME;

enum class EntryChoice {
    Chosen,     // `path` holds the chosen entry's file path (not empty)
    NoPath,     // an entry's title has no path after it
    NotFound,   // no entry matches, or the matching entry's path is empty
};

// Walks the playlist document's entries (title="..." then path="..."/>) and
// picks the first whose title equals `title`, or whose path contains it.
// An empty title picks the first entry.
EntryChoice ChoosePlaylistEntry(const wxString& playlist, const wxString& title, wxString& path);

// A path that holds "http://" or "https://" anywhere is a complete URL; any
// other path is appended to the base URL as it stands.
wxString MakeFileUrl(const wxString& baseUrl, const wxString& path);
