#include "gui/GuiPageFetcher.h"

#include "net/HttpSession.h"

#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <optional>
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
               const HttpSession& session)
        : m_loop(loop), m_done(done), m_cancel(cancel), m_session(session)
    {
    }
    bool ShouldStop() const { return m_done || IsSet(m_cancel) || m_session.IsAborted(); }
    void Notify() override
    {
        if (ShouldStop())
            m_loop.Exit();
    }

private:
    wxEventLoopBase& m_loop;
    const std::atomic<bool>& m_done;
    const std::atomic<bool>* m_cancel;
    const HttpSession& m_session;
};

// On the GUI thread: the fetch runs on a helper thread while a nested event
// loop serves the GUI (a nested loop, not wxYield, so that the caller may
// itself be running inside one).
FetchResult FetchServingTheGui(const wxString& url, const std::atomic<bool>* cancel, HttpSession& session,
                               TransferResult* transfer)
{
    std::atomic<bool> done{false};
    FetchResult result;
    std::thread helper([&] {
        result = FetchPage(url, cancel, &session, transfer);
        done = true;
    });

    wxGUIEventLoop loop;
    FetchWatch watch(loop, done, cancel, session);
    if (!watch.ShouldStop()) {
        watch.Start(kPollMs);
        loop.Run();
        watch.Stop();
    }
    if (!done)
        session.Abort();
    helper.join();
    return IsSet(cancel) ? FetchResult::Cancellation() : result;
}

}  // namespace

FetchResult FetchPageServingGui(const wxString& url, const std::atomic<bool>* cancel, HttpSession* session,
                                TransferResult* transfer)
{
    if (!wxThread::IsMain() || !wxEventLoopBase::GetActive())
        return FetchPage(url, cancel, session, transfer);
    std::optional<HttpSession> own;
    return FetchServingTheGui(url, cancel, session ? *session : own.emplace(), transfer);
}
