#include "net/PageFetcher.h"

#include "net/ChunkDecoder.h"
#include "net/HttpTransfer.h"

const wxString LWP_ERROR = "_LWP_ERROR_";
const wxString LWP_CANCELLED = "_LWP_CANCELLED_";

namespace {

const size_t kChunkSize = 256;

bool IsSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

}  // namespace

wxString FetchPage(const wxString& url, const std::atomic<bool>* cancel, TransferAborter* aborter)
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
