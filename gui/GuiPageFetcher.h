#pragma once
// The page fetcher as the GUI thread uses it.
#include "net/PageFetcher.h"

// FetchPage (same arguments, same results) that keeps the GUI alive: on the
// GUI thread, inside the event loop, the request runs on a helper thread
// while a nested event loop serves the GUI, and a set cancel flag (or an
// aborted session) ends the call within a few tens of milliseconds, even
// while no byte arrives. Anywhere else it is FetchPage itself.
FetchResult FetchPageServingGui(const wxString& url, const std::atomic<bool>* cancel,
                                HttpSession* session = nullptr, TransferResult* transfer = nullptr);
