#pragma once
// One search of the catalogue, on a thread of its own: fetches the result
// pages one after another and tells a listener what each one lists.
#include "catalogue/SearchText.h"
#include "loading/LoadClock.h"
#include "net/CancelToken.h"

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

class HttpLibrary;
class HttpSession;

// How a search ended.
struct SearchEnd
{
    bool cancelled = false;
    int found = 0;      // entries listed, all pages together
    wxString failure;  // why the first page failed, as the user reads it; empty when it did not
    // The later page (2, 3...) that could not be read, tries again
    // included, which ended the run with the pages before it; 0 when none.
    int unreadPage = 0;
    wxString unreadReason;  // why, as the user reads it ("réponse 500"...)

    bool Incomplete() const { return unreadPage > 0; }
};

// "Résultats incomplets : la page 2 n'a pas pu être lue (réponse 500)" for
// a search that ended incomplete; empty for any other.
wxString DescribeIncompleteSearch(const SearchEnd& end);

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

struct SearchRunOptions
{
    // Waits before a failed page is asked again, on the run's thread, as a
    // load waits before a try again; null: a real wait, which the run's
    // Cancel() ends at once.
    LoadWaiter pause;
    // How long a page's server may stay silent before that try fails.
    std::chrono::milliseconds silenceLimit{4000};
};

class SearchRun
{
public:
    // The pauses before a later page that failed is asked again: one per
    // try again, growing, so that a failing server hears from the run no
    // more than a few times a second.
    static const std::vector<std::chrono::milliseconds>& RetryPauses();

    // Starts the search for `keywords` (normalized: NormalizeKeywords)
    // through `http`. `http` and `listener` must outlive the run.
    SearchRun(HttpLibrary& http, const wxString& keywords, SearchListener& listener,
              SearchRunOptions options = SearchRunOptions());
    // Cancels the search if it still runs and waits for its thread, which
    // ends at once.
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // Any thread: ends the run at once, whatever it waits for; it ends
    // cancelled (unless it had already ended).
    void Cancel();

private:
    struct PageRead;

    void Run(const wxString& keywords);
    // Page `start` (0, 50...), asked again after a pause when a later page
    // fails.
    PageRead ReadPage(HttpSession& session, int start, const wxString& keywords);

    HttpLibrary& m_http;
    SearchListener& m_listener;
    const SearchRunOptions m_options;
    CancelToken m_cancel;
    std::thread m_thread;
};
