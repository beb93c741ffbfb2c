#include "loading/SearchRun.h"

#include "net/HttpSession.h"
#include "net/PageFetcher.h"

#include <algorithm>

namespace {

const int kResultsPerPage = 50;

bool SameEntries(const std::vector<ResultEntry>& one, const std::vector<ResultEntry>& other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const ResultEntry& a, const ResultEntry& b) { return a.entryId == b.entryId && a.title == b.title; });
}

}  // namespace

// What came of asking for one page: its text, or why it could not be read.
struct SearchRun::PageRead
{
    bool cancelled = false;
    wxString text;
    wxString failure;  // as the user reads it; empty when the page was read
};

wxString DescribeIncompleteSearch(const SearchEnd& end)
{
    if (!end.Incomplete())
        return wxString();
    return wxString::Format(L"Résultats incomplets : la page %d n'a pas pu être lue", end.unreadPage) +
           (end.unreadReason.empty() ? wxString() : " (" + end.unreadReason + ")");
}

const std::vector<std::chrono::milliseconds>& SearchRun::RetryPauses()
{
    static const std::vector<std::chrono::milliseconds> pauses = {std::chrono::milliseconds(500),
                                                                  std::chrono::milliseconds(2000)};
    return pauses;
}

SearchRun::SearchRun(HttpLibrary& http, const wxString& keywords, SearchListener& listener, SearchRunOptions options)
    : m_http(http), m_listener(listener), m_options(std::move(options))
{
    // The thread gets its own copy: wxString is not shared across threads.
    const wxString own(keywords.wc_str());
    m_thread = std::thread([this, own] { Run(own); });
}

SearchRun::~SearchRun()
{
    Cancel();
    m_thread.join();
}

void SearchRun::Cancel()
{
    m_cancel.Cancel();
}

void SearchRun::Run(const wxString& keywords)
{
    SearchEnd end;
    HttpSession session(m_http);  // the pages of one run share their connection
    std::vector<ResultEntry> before;  // the last page's entries
    for (int start = 0;; start += kResultsPerPage) {
        if (m_cancel.IsCancelled())
            break;
        const PageRead page = ReadPage(session, start, keywords);
        if (page.cancelled)
            break;
        if (!page.failure.empty()) {
            // The run keeps what it listed and says why it stops here.
            if (start == 0) {
                end.failure = page.failure;
            } else {
                end.unreadPage = start / kResultsPerPage + 1;
                end.unreadReason = page.failure;
            }
            m_listener.PageListed({}, end.found);
            m_listener.SearchEnded(end);
            return;
        }

        std::vector<ResultEntry> found = ScrapeResultsPage(page.text);
        // A server that answers every page with the same one (it ignores
        // where the page starts) would be asked forever too.
        const bool again = SameEntries(found, before);
        if (again)
            found.clear();
        end.found += static_cast<int>(found.size());
        m_listener.PageListed(found, end.found);

        // A page that answers but lists nothing ends the run, or a service
        // without "Next" would be asked forever.
        if (IsLastResultsPage(page.text) || found.empty()) {
            m_listener.SearchEnded(end);
            return;
        }
        before = std::move(found);
    }
    end.cancelled = true;
    m_listener.SearchEnded(end);
}

SearchRun::PageRead SearchRun::ReadPage(HttpSession& session, int start, const wxString& keywords)
{
    const std::vector<std::chrono::milliseconds>& pauses = RetryPauses();
    PageRead read;
    for (size_t tries = 0;; ++tries) {
        TransferResult transfer;
        FetchResult page =
            FetchPage(session, BuildSearchUrl(start, keywords), &m_cancel, &transfer, m_options.silenceLimit);
        if (page.outcome == FetchOutcome::Cancelled) {
            read.cancelled = true;
            return read;
        }
        // An answer with no text, or with bytes no page holds, is no page
        // at all: the server failed as surely as with an error status.
        if (!page.IsPage())
            read.failure = DescribeTransferError(transfer.error, transfer.status);
        else if (page.text.find_first_not_of(L" \t\r\n\f\v") == wxString::npos)
            read.failure = L"réponse vide";
        else if (!IsText(page.text))
            read.failure = L"page illisible";
        else {
            read.failure.clear();  // an earlier try's
            read.text.swap(page.text);
            return read;
        }
        if (read.failure.empty())
            read.failure = L"page illisible";  // a failure the transfer does not name
        // The first page says at once why nothing was found.
        if (start == 0 || tries == pauses.size())
            return read;
        const bool waited = m_options.pause ? m_options.pause(pauses[tries], m_cancel) : m_cancel.WaitFor(pauses[tries]);
        if (!waited || m_cancel.IsCancelled()) {
            read.cancelled = true;
            return read;
        }
    }
}
