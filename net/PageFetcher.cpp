#include "net/PageFetcher.h"

#include "net/CancelToken.h"
#include "net/ChunkDecoder.h"
#include "net/HttpSession.h"

#include <algorithm>

const std::uint64_t MAX_PAGE_BYTES = std::uint64_t(16) << 20;

namespace {

const size_t kChunkSize = 256;

// Decodes the body 256 bytes at a time, however it arrives, so that a
// page's text does not depend on how the network cut it.
class PageText : public BodySink
{
public:
    PageText(const CancelToken* cancel, std::chrono::milliseconds silenceLimit)
        : m_cancel(cancel), m_silenceLimit(silenceLimit), m_lastHeard(Clock::now())
    {
    }

    void Begin(std::uint64_t, std::uint64_t total) override
    {
        m_began = true;
        m_lastHeard = Clock::now();
        m_decoder = ChunkDecoder();
        m_text.clear();
        // A page has no more letters than bytes: made at its announced size
        // at once, a page of megabytes is not copied over and over as it grows.
        if (total > 0)
            m_text.reserve(static_cast<std::size_t>(total));
        m_held = 0;
    }

    bool Write(const char* bytes, std::size_t count) override
    {
        // Read as each piece arrives: a request seen with the last piece
        // still cancels.
        if (IsCancelled(m_cancel))
            return false;
        m_lastHeard = Clock::now();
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

    // Asked between waits: a server silent for longer than the limit is
    // given up on.
    bool KeepGoing() override
    {
        if (m_silenceLimit > std::chrono::milliseconds::zero() && Clock::now() - m_lastHeard > m_silenceLimit)
            m_gaveUp = true;
        return !m_gaveUp;
    }

    // Whether the transfer was stopped because the server kept silent, and
    // whether a body had begun.
    bool GaveUp() const { return m_gaveUp; }
    bool Began() const { return m_began; }

    // Hands the whole text over to `text` (swapped, not copied).
    void Finish(wxString& text)
    {
        if (m_held > 0)
            m_text += m_decoder.Decode(m_chunk, m_held);
        m_held = 0;
        m_text += m_decoder.Finish();
        text.swap(m_text);
    }

private:
    using Clock = std::chrono::steady_clock;

    const CancelToken* m_cancel;
    const std::chrono::milliseconds m_silenceLimit;
    Clock::time_point m_lastHeard;  // the request's start, the body's head, or its last bytes
    bool m_began = false;
    bool m_gaveUp = false;
    ChunkDecoder m_decoder;
    wxString m_text;
    char m_chunk[kChunkSize];
    std::size_t m_held = 0;
};

}  // namespace

FetchResult FetchPage(HttpSession& session, const wxString& url, const CancelToken* cancel, TransferResult* transfer,
                      std::chrono::milliseconds silenceLimit)
{
    const CancelToken::Watch watch(cancel, session);
    PageText page(cancel, silenceLimit);
    TransferResult result = session.Get(url, page, MAX_PAGE_BYTES);
    // Stopped by the page's own limit, not by the program: the server failed.
    if (page.GaveUp() && result.error == TransferError::Aborted)
        result.error = page.Began() ? TransferError::CutShort : TransferError::NoAnswer;
    if (transfer)
        *transfer = result;
    // One result, returned from every branch: a page of megabytes is not
    // copied on its way out.
    FetchResult fetched;
    // The flag comes first: a request seen with the end of the data still
    // cancels.
    if (IsCancelled(cancel)) {
        fetched.outcome = FetchOutcome::Cancelled;
    } else if (!result.Ok()) {
        fetched.outcome = FetchOutcome::Failed;
    } else {
        fetched.outcome = FetchOutcome::Page;
        page.Finish(fetched.text);
    }
    return fetched;
}

FetchResult FetchPage(HttpLibrary& library, const wxString& url, const CancelToken* cancel, TransferResult* transfer)
{
    HttpSession session(library);
    return FetchPage(session, url, cancel, transfer);
}
