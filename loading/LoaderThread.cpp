#include "loading/LoaderThread.h"

#include "catalogue/EntryPage.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoaderEvents.h"
#include "loading/LoaderStatus.h"
#include "loading/SongBuffer.h"
#include "model/SongRecord.h"
#include "net/PageFetcher.h"

#include <wx/stopwatch.h>

#include <cstdint>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// A song larger than this is not loaded.
const std::uint64_t kMaxSongBytes = std::uint64_t(1) << 30;
// A download that breaks off goes on from where it stopped this many times.
const int kResumes = 3;

// A download over a fast link keeps a CPU busy copying bytes; on a busy
// machine the GUI thread then waited its turn behind both loaders. The
// calling thread (Linux: nice values are per thread) gives way to it.
void YieldToTheGui()
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

}  // namespace

// The song's bytes as they arrive, with the progress they make.
class LoaderThread::SongBody : public BodySink
{
public:
    explicit SongBody(LoaderThread& thread) : m_thread(thread), m_data(thread.m_song->data) {}

    void Begin(std::uint64_t offset, std::uint64_t total) override
    {
        if (m_begun)
            m_thread.ShowStatus(ResumingStatus());
        m_begun = true;
        if (offset == 0)
            m_data.SetDataLen(0);  // a whole body: it replaces what came before
        m_total = total;
        if (total <= MAX_SONG_RESERVATION)
            ReserveSong(m_data, static_cast<size_t>(total));
    }

    bool Write(const char* bytes, std::size_t count) override
    {
        AppendToSong(m_data, bytes, count);
        m_sinceShown += count;
        if (m_total != 0)
            m_thread.ShowGauge(static_cast<int>(m_data.GetDataLen() * 100 / m_total));  // never past the total
        const long elapsed = m_clock.Time();
        if (elapsed > 1000) {
            const float speed = static_cast<float>(static_cast<double>(m_sinceShown) * 1000.0 / elapsed);
            m_sinceShown = 0;
            m_clock.Start();
            m_thread.ShowStatus(SpeedStatus(speed));
        }
        return !m_thread.m_cancel;
    }

    // The panel's pause takes effect here, between two waits on the network.
    bool KeepGoing() override { return !m_thread.TestDestroy() && !m_thread.m_cancel; }

private:
    LoaderThread& m_thread;
    wxMemoryBuffer& m_data;
    bool m_begun = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_sinceShown = 0;
    wxStopWatch m_clock;
};

LoaderThread::LoaderThread(wxEvtHandler* owner, int ownerId)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_ownerId(ownerId)
{
    PrepareSongMemory();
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
    m_session.Abort();
}

wxThread::ExitCode LoaderThread::Entry()
{
    YieldToTheGui();
    return reinterpret_cast<ExitCode>(static_cast<wxIntPtr>(Load()));
}

int LoaderThread::Load()
{
    if (!m_song)
        return End(EVT_LOADER_FAILED);
    ShowGauge(0);

    ShowStatus(LocatingStatus(1));
    TransferResult transfer;
    const FetchResult page = FetchPage(ServiceUrl("/open/" + m_song->url), &m_cancel, &m_session, &transfer);
    if (page.outcome == FetchOutcome::Cancelled)
        return End(EVT_LOADER_CANCELLED);
    if (!page.IsPage())
        return Failed(transfer);

    wxString base;
    if (!ExtractBaseUrl(page.text, base))
        return End(EVT_LOADER_FAILED, L"page de l'entrée illisible");

    ShowStatus(LocatingStatus(2));
    const FetchResult playlist = FetchPage(base + PLAYLIST_NAME, &m_cancel, &m_session, &transfer);
    if (playlist.outcome == FetchOutcome::Cancelled)
        return End(EVT_LOADER_CANCELLED);
    if (!playlist.IsPage())
        return Failed(transfer);

    wxString path;
    if (ChoosePlaylistEntry(playlist.text, m_song->title, path) != EntryChoice::Chosen)
        return End(EVT_LOADER_FAILED, L"aucune piste de ce titre");
    m_song->url = MakeFileUrl(base, path);
    Post(EVT_LOADER_FOUND);

    ShowStatus(DownloadingStatus());
    return Download();
}

int LoaderThread::Download()
{
    SongBody body(*this);
    const TransferResult outcome = m_session.Get(m_song->url, body, kMaxSongBytes, kResumes);
    if (m_cancel || outcome.error == TransferError::Aborted)
        return End(EVT_LOADER_CANCELLED);
    if (!outcome.Ok())
        return Failed(outcome);
    // "Infos" shows the folder the bytes really came from.
    m_song->url = outcome.url;
    TrimSong(m_song->data);
    m_song->SetState(Loaded);  // after the last byte: a reader who sees Loaded sees them all
    return End(EVT_LOADER_FINISHED);
}

int LoaderThread::End(const wxEventType& type, const wxString& reason)
{
    // The last thing this thread does with the record or the panel.
    Post(type, reason);
    return type == EVT_LOADER_FINISHED ? 1 : 0;
}

int LoaderThread::Failed(const TransferResult& outcome)
{
    return End(EVT_LOADER_FAILED, DescribeTransferError(outcome.error, outcome.status));
}

void LoaderThread::Post(const wxEventType& type, const wxString& reason)
{
    wxCommandEvent event(type, m_ownerId);
    event.SetString(reason);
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
