#include "search/PageFetcher.h"

#include "search/ChunkDecoder.h"
#include "search/HttpTransfer.h"

#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <thread>

const wxString LWP_ERROR = "_LWP_ERROR_";
const wxString LWP_CANCELLED = "_LWP_CANCELLED_";

namespace {

const size_t kChunkSize = 256;
const int kPollMs = 5;

bool IsSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

// The fetch itself, blocking, on whatever thread calls it.
wxString FetchBlocking(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter)
{
    HttpTransfer transfer(aborter);
    switch (transfer.Open(url)) {
    case HttpTransfer::OpenResult::Opened:
        break;
    case HttpTransfer::OpenResult::Aborted:
        return IsSet(cancel) ? LWP_CANCELLED : LWP_ERROR;
    default:
        return LWP_ERROR;
    }

    ChunkDecoder decoder;
    wxString text;
    char buffer[kChunkSize];
    for (;;) {
        const size_t n = transfer.Read(buffer, sizeof buffer);
        // The flag comes first: a request seen with the end of the data
        // still cancels.
        if (IsSet(cancel))
            return LWP_CANCELLED;
        if (n == 0) {
            if (transfer.LastError() != wxSTREAM_EOF)
                return LWP_ERROR;
            return text + decoder.Finish();
        }
        text += decoder.Decode(buffer, n);
    }
}

// Ends the nested event loop once the helper is done, or the caller cancels
// or aborts.
class FetchWatch : public wxTimer
{
public:
    FetchWatch(wxEventLoopBase& loop, const std::atomic<bool>& done, const std::atomic<bool>* cancel,
               const TransferAborter* aborter)
        : m_loop(loop), m_done(done), m_cancel(cancel), m_aborter(aborter)
    {
    }
    bool ShouldStop() const { return m_done || IsSet(m_cancel) || (m_aborter && m_aborter->IsAborted()); }
    void Notify() override
    {
        if (ShouldStop())
            m_loop.Exit();
    }

private:
    wxEventLoopBase& m_loop;
    const std::atomic<bool>& m_done;
    const std::atomic<bool>* m_cancel;
    const TransferAborter* m_aborter;
};

// On the GUI thread: the fetch runs on a helper thread while a nested event
// loop serves the GUI (a nested loop, not wxYield, so that the caller may
// itself be running inside one).
wxString FetchServingTheGui(const wxString& url, const std::atomic<bool>* cancel, const TransferAborter* outer)
{
    TransferAborter aborter;
    if (outer && outer->IsAborted())
        aborter.Abort();
    std::atomic<bool> done{false};
    wxString result;
    std::thread helper([&] {
        result = FetchBlocking(url, cancel, &aborter);
        done = true;
    });

    wxGUIEventLoop loop;
    FetchWatch watch(loop, done, cancel, outer);
    if (!watch.ShouldStop()) {
        watch.Start(kPollMs);
        loop.Run();
        watch.Stop();
    }
    if (!done)
        aborter.Abort();
    helper.join();
    return IsSet(cancel) ? LWP_CANCELLED : result;
}

}  // namespace

wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter)
{
    if (wxThread::IsMain() && wxEventLoopBase::GetActive())
        return FetchServingTheGui(url, cancel, aborter);
    return FetchBlocking(url, cancel, aborter);
}
