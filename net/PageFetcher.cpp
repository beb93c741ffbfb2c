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
    explicit PageText(const CancelToken* cancel) : m_cancel(cancel) {}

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
        if (IsCancelled(m_cancel))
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
    const CancelToken* m_cancel;
    ChunkDecoder m_decoder;
    wxString m_text;
    char m_chunk[kChunkSize];
    std::size_t m_held = 0;
};

}  // namespace

FetchResult FetchPage(HttpSession& session, const wxString& url, const CancelToken* cancel, TransferResult* transfer)
{
    const CancelToken::Watch watch(cancel, session);
    PageText page(cancel);
    const TransferResult result = session.Get(url, page, MAX_PAGE_BYTES);
    if (transfer)
        *transfer = result;
    // The flag comes first: a request seen with the end of the data still
    // cancels.
    if (IsCancelled(cancel))
        return FetchResult::Cancellation();
    if (!result.Ok())
        return FetchResult::Failure();
    return FetchResult::Page(page.Finish());
}

FetchResult FetchPage(HttpLibrary& library, const wxString& url, const CancelToken* cancel, TransferResult* transfer)
{
    HttpSession session(library);
    return FetchPage(session, url, cancel, transfer);
}
