#include "gui/GuiPageFetcher.h"

#include "net/HttpTransfer.h"

#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <thread>

namespace {

const int kPollMs = 5;

bool IsSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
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
        result = FetchPage(url, cancel, &aborter);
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

wxString FetchPageServingGui(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter)
{
    if (wxThread::IsMain() && wxEventLoopBase::GetActive())
        return FetchServingTheGui(url, cancel, aborter);
    return FetchPage(url, cancel, aborter);
}
