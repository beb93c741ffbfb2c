#pragma once
#include <wx/string.h>

// Host (and port) of the catalogue service, without "http://" or "www.".
// Safe to call from any thread.
wxString ServiceHost();

// The address of `path` (starting with "/") on the service.
wxString ServiceUrl(const wxString& path);

// Points the program at another service. Only tests call this.
void SetServiceHostForTesting(const wxString& host);
