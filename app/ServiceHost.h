#pragma once
#include <wx/string.h>

// Host (and port) of the catalogue service, without "http://" or "www.".
// Safe to call from any thread.
wxString ServiceHost();

// Points the program at another service. Only tests call this.
void SetServiceHostForTesting(const wxString& host);
