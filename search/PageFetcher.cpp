#include "search/PageFetcher.h"

#include "net/HttpSession.h"
#include "search/ChunkDecoder.h"

#include <wx/evtloop.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <optional>
#include <thread>

const wxString LWP_ERROR = "_LWP_ERROR_";
const wxString LWP_CANCELLED = "_LWP_CANCELLED_";
const std::uint64_t MAX_PAGE_BYTES = std::uint64_t(16) << 20;

namespace {

const size_t kChunkSize = 256;
const int kPollMs = 5;

bool IsSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

// Decodes the body 256 bytes at a time, however it arrives, so that a
// page's text does not depend on how the network cut it.
class PageText : public BodySink
{
public:
    explicit PageText(const std::atomic<bool>* cancel) : m_cancel(cancel) {}

    void Begin(std::uint64_t, std::uint64_t) override
    {
        m_decoder = ChunkDecoder();
        m_text.clear();
        m_held = 0;
    }

    bool Write(const char* bytes, std::size_t count) override
    {
        // Read as each piece arrives: a request seen with the last piece
        // still cancels.
        if (IsSet(m_cancel))
            return false;
        while (count > 0) {
            const std::size_t take = std::min(count, kChunkSize - m_held);
            std::copy(bytes, bytes + take, m_chunk + m_held);
            m_held += take;
            bytes += take;
            count -= take;
            if (m_held == kChunkSize) {
                m_text += m_decoder.Decode(m_chunk, m_held);
                m_held = 0;
            }
        }
        return true;
    }

    wxString Finish()
    {
        if (m_held > 0)
            m_text += m_decoder.Decode(m_chunk, m_held);
        m_held = 0;
        return m_text + m_decoder.Finish();
    }

private:
    const std::atomic<bool>* m_cancel;
    ChunkDecoder m_decoder;
    wxString m_text;
    char m_chunk[kChunkSize];
    std::size_t m_held = 0;
};

// The fetch itself, blocking, on whatever thread calls it.
wxString FetchBlocking(const wxString& url, const std::atomic<bool>* cancel, HttpSession& session,
                       TransferResult& outcome)
{
    PageText page(cancel);
    outcome = session.Get(url, page, MAX_PAGE_BYTES);
    if (IsSet(cancel))
        return LWP_CANCELLED;
    if (!outcome.Ok())
        return LWP_ERROR;
    return page.Finish();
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
wxString FetchServingTheGui(const wxString& url, const std::atomic<bool>* cancel, HttpSession& session,
                            TransferResult& outcome)
{
    std::atomic<bool> done{false};
    wxString result;
    std::thread helper([&] {
        result = FetchBlocking(url, cancel, session, outcome);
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
    return IsSet(cancel) ? LWP_CANCELLED : result;
}

}  // namespace

wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, HttpSession* session,
                   TransferResult* outcome)
{
    std::optional<HttpSession> own;
    if (!session)
        session = &own.emplace();
    TransferResult ignored;
    TransferResult& result = outcome ? *outcome : ignored;
    if (wxThread::IsMain() && wxEventLoopBase::GetActive())
        return FetchServingTheGui(url, cancel, *session, result);
    return FetchBlocking(url, cancel, *session, result);
}
