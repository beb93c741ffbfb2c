#pragma once
#include <wx/string.h>

// Where the catalogue service answers: "host[:port]", or the same with
// "https://" (or "http://") in front. Safe to call from any thread.
wxString ServiceHost();

// The service's host name (and port) alone, without the scheme.
wxString ServiceHostName();

// The address of `path` (starting with "/") on the service: http:// unless
// the host setting names its scheme.
wxString ServiceUrl(const wxString& path);

// Points the program at another service. Only tests call this.
void SetServiceHostForTesting(const wxString& host);
