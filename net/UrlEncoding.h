#pragma once
#include <wx/string.h>

// Makes a URL acceptable to the HTTP library and to the service:
// every character outside ASCII becomes %xx escapes in lower-case hex, one
// per ISO-8859-1 code (é is %e9), or one per UTF-8 byte for a character
// beyond U+00FF. Spaces and control characters are escaped the same way.
// Everything else, existing %xx escapes included, is kept as it stands.
// Every request the program makes goes through this.
wxString EncodeUrlForRequest(const wxString& url);
