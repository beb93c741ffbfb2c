#include "loading/LoaderThread.h"

#include "catalogue/EntryPage.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoaderEvents.h"
#include "loading/LoaderStatus.h"
#include "model/SongRecord.h"
#include "net/PageFetcher.h"

#include <wx/stopwatch.h>

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

const size_t kBlockSize = 256;
// Reserve the announced size up to this much at once; past it (or with no
// size announced) the buffer doubles as it fills.
const size_t kMaxReservation = size_t(256) * 1024 * 1024;

// Large buffers are filled by first touching each page of fresh memory,
// which costs more than the download itself on some machines: ask for huge
// pages, 512 times fewer first touches.
void AdviseHugePages(wxMemoryBuffer& data)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data.GetData()) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data.GetData()) + data.GetBufSize()) & ~(page - 1);
    if (end > start + (2u << 20))
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
#endif
}

void Append(wxMemoryBuffer& data, const char* block, size_t count)
{
    // The buffer would grow by only 1 KiB at a time: double it instead, so
    // that large files are not copied over and over.
    const size_t needed = data.GetDataLen() + count;
    if (needed > data.GetBufSize()) {
        data.SetBufSize(std::max(needed, 2 * data.GetBufSize()));
        AdviseHugePages(data);
    }
    data.AppendData(block, count);
}

}  // namespace

LoaderThread::LoaderThread(wxEvtHandler* owner, int ownerId)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_ownerId(ownerId)
{
    m_created = Create() == wxTHREAD_NO_ERROR;
}

void LoaderThread::SetControls(wxGauge* gauge, wxStaticText* status)
{
    m_gauge = gauge;
    m_status = status;
}

void LoaderThread::SetSong(SongRecord* song)
{
    m_song = song;
}

void LoaderThread::Cancel()
{
    m_cancel = true;
    m_aborter.Abort();
}

wxThread::ExitCode LoaderThread::Entry()
{
    return reinterpret_cast<ExitCode>(static_cast<wxIntPtr>(Load()));
}

int LoaderThread::Load()
{
    if (!m_song)
        return End(EVT_LOADER_FAILED);
    ShowGauge(0);

    ShowStatus(LocatingStatus(1));
    const FetchResult page = FetchPage(ServiceUrl("/open/" + m_song->url), &m_cancel, &m_aborter);
    if (!page.IsPage())
        return EndUnfetched(page);

    wxString base;
    if (!ExtractBaseUrl(page.text, base))
        return End(EVT_LOADER_FAILED);

    ShowStatus(LocatingStatus(2));
    const FetchResult playlist = FetchPage(base + PLAYLIST_NAME, &m_cancel, &m_aborter);
    if (!playlist.IsPage())
        return EndUnfetched(playlist);

    wxString path;
    if (ChoosePlaylistEntry(playlist.text, m_song->title, path) != EntryChoice::Chosen)
        return End(EVT_LOADER_FAILED);
    m_song->url = MakeFileUrl(base, path);
    Post(EVT_LOADER_FOUND);

    ShowStatus(DownloadingStatus());
    return Download();
}

int LoaderThread::Download()
{
    HttpTransfer transfer(&m_aborter);
    switch (transfer.Open(m_song->url)) {
    case HttpTransfer::OpenResult::Opened:
        break;
    case HttpTransfer::OpenResult::Aborted:
        return End(m_cancel ? EVT_LOADER_CANCELLED : EVT_LOADER_FAILED);
    default:
        return End(EVT_LOADER_FAILED);
    }

    const unsigned long long total = transfer.AnnouncedSize();
    if (total > m_song->data.GetBufSize() && total <= kMaxReservation) {
        m_song->data.SetBufSize(static_cast<size_t>(total));
        AdviseHugePages(m_song->data);
    }
    unsigned long long received = 0, sinceShown = 0;
    wxStopWatch clock;
    char block[kBlockSize];
    for (;;) {
        const size_t n = transfer.Read(block, sizeof block);
        if (n == 0) {
            // A read error, or a stream that ended short of the announced
            // size (the transfer reports that as an error too), is a broken
            // download, not the end of the file.
            const bool broken = transfer.LastError() != wxSTREAM_EOF;
            transfer.Close();
            if (m_cancel)
                return End(EVT_LOADER_CANCELLED);
            if (broken)
                return End(EVT_LOADER_FAILED);
            m_song->SetState(Loaded);  // after the last byte: a reader who sees Loaded sees them all
            return End(EVT_LOADER_FINISHED);
        }
        Append(m_song->data, block, n);
        received += n;
        sinceShown += n;

        if (total != 0)
            ShowGauge(static_cast<int>(received * 100 / total));  // the transfer stops at `total`
        const long elapsed = clock.Time();
        if (elapsed > 1000) {
            const float speed = static_cast<float>(static_cast<double>(sinceShown) * 1000.0 / elapsed);
            sinceShown = 0;
            clock.Start();
            ShowStatus(SpeedStatus(speed));
        }
        // The panel's pause takes effect here, between two blocks.
        if (TestDestroy() || m_cancel) {
            transfer.Close();
            return End(EVT_LOADER_CANCELLED);
        }
    }
}

int LoaderThread::End(const wxEventType& type)
{
    // The last thing this thread does with the record or the panel.
    Post(type);
    return type == EVT_LOADER_FINISHED ? 1 : 0;
}

int LoaderThread::EndUnfetched(const FetchResult& fetch)
{
    return End(fetch.outcome == FetchOutcome::Cancelled ? EVT_LOADER_CANCELLED : EVT_LOADER_FAILED);
}

void LoaderThread::Post(const wxEventType& type)
{
    wxCommandEvent event(type, m_ownerId);
    m_owner->AddPendingEvent(event);
}

void LoaderThread::ShowGauge(int percent)
{
    if (!m_gauge || percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    auto* event = new wxThreadEvent(wxEVT_THREAD, m_ownerId);
    event->SetInt(LOADER_SHOW_GAUGE);
    event->SetExtraLong(percent);
    m_owner->QueueEvent(event);
}

void LoaderThread::ShowStatus(const wxString& text)
{
    if (!m_status || text == m_shownStatus)
        return;
    m_shownStatus = text;
    auto* event = new wxThreadEvent(wxEVT_THREAD, m_ownerId);
    event->SetInt(LOADER_SHOW_STATUS);
    event->SetString(text);
    m_owner->QueueEvent(event);
}
