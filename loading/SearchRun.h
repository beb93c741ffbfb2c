#pragma once
// One search of the catalogue, on a thread of its own: fetches the result
// pages one after another and tells a listener what each one lists.
#include "catalogue/SearchText.h"
#include "net/CancelToken.h"

#include <wx/string.h>

#include <thread>
#include <vector>

class HttpLibrary;

// How a search ended.
struct SearchEnd
{
    bool cancelled = false;
    int found = 0;      // entries listed, all pages together
    wxString failure;  // why the first page failed, as the user reads it; empty when it did not
};

class SearchListener
{
public:
    virtual ~SearchListener() = default;
    // On the run's thread, one page at a time, then the end once.
    // The entries of one result page (none for a failed or empty page);
    // `found` counts every entry so far.
    virtual void PageListed(const std::vector<ResultEntry>& entries, int found) = 0;
    virtual void SearchEnded(const SearchEnd& end) = 0;
};

class SearchRun
{
public:
    // Starts the search for `keywords` (normalized: NormalizeKeywords)
    // through `http`. `http` and `listener` must outlive the run.
    SearchRun(HttpLibrary& http, const wxString& keywords, SearchListener& listener);
    // Cancels the search if it still runs and waits for its thread, which
    // ends at once.
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // Any thread: ends the run at once, whatever it waits for; it ends
    // cancelled (unless it had already ended).
    void Cancel() { m_cancel.Cancel(); }

private:
    void Run(const wxString& keywords);

    HttpLibrary& m_http;
    SearchListener& m_listener;
    CancelToken m_cancel;
    std::thread m_thread;
};
