#include "net/PageFetcher.h"

#include "net/ChunkDecoder.h"
#include "net/HttpTransfer.h"

namespace {

const size_t kChunkSize = 256;

bool IsSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

}  // namespace

FetchResult FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter)
{
    HttpTransfer transfer(aborter);
    switch (transfer.Open(url)) {
    case HttpTransfer::OpenResult::Opened:
        break;
    case HttpTransfer::OpenResult::Aborted:
        return IsSet(cancel) ? FetchResult::Cancellation() : FetchResult::Failure();
    default:
        return FetchResult::Failure();
    }

    ChunkDecoder decoder;
    wxString text;
    char buffer[kChunkSize];
    for (;;) {
        const size_t n = transfer.Read(buffer, sizeof buffer);
        // The flag comes first: a request seen with the end of the data
        // still cancels.
        if (IsSet(cancel))
            return FetchResult::Cancellation();
        if (n == 0) {
            if (transfer.LastError() != wxSTREAM_EOF)
                return FetchResult::Failure();
            return FetchResult::Page(text + decoder.Finish());
        }
        text += decoder.Decode(buffer, n);
    }
}
