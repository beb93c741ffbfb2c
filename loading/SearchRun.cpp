#include "loading/SearchRun.h"

#include "net/HttpSession.h"
#include "net/PageFetcher.h"

namespace {

const int kResultsPerPage = 50;

}  // namespace

SearchRun::SearchRun(HttpLibrary& http, const wxString& keywords, SearchListener& listener)
    : m_http(http), m_listener(listener)
{
    // The thread gets its own copy: wxString is not shared across threads.
    const wxString own(keywords.wc_str());
    m_thread = std::thread([this, own] { Run(own); });
}

SearchRun::~SearchRun()
{
    m_cancel.Cancel();
    m_thread.join();
}

void SearchRun::Run(const wxString& keywords)
{
    SearchEnd end;
    HttpSession session(m_http);  // the pages of one run share their connection
    for (int start = 0;; start += kResultsPerPage) {
        if (m_cancel.IsCancelled())
            break;
        TransferResult transfer;
        const FetchResult page = FetchPage(session, BuildSearchUrl(start, keywords), &m_cancel, &transfer);
        if (page.outcome == FetchOutcome::Cancelled)
            break;
        if (start == 0 && page.outcome == FetchOutcome::Failed)
            end.failure = DescribeTransferError(transfer.error, transfer.status);

        const std::vector<ResultEntry> found = ScrapeResultsPage(page.text);
        end.found += static_cast<int>(found.size());
        m_listener.PageListed(found, end.found);

        // A failed page is skipped; a page that answers but lists nothing
        // ends the run, or a service without "Next" would be asked forever.
        const bool emptyAnswer = found.empty() && page.IsPage();
        if (IsLastResultsPage(page.text) || end.found == 0 || emptyAnswer) {
            m_listener.SearchEnded(end);
            return;
        }
    }
    end.cancelled = true;
    m_listener.SearchEnded(end);
}
