#include "loading/SongLoader.h"

#include "catalogue/EntryPage.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoaderStatus.h"
#include "loading/SongBuffer.h"
#include "net/CancelToken.h"
#include "net/HttpSession.h"
#include "net/PageFetcher.h"

#include <wx/stopwatch.h>

#include <cstdint>

namespace {

// A song larger than this is not loaded.
const std::uint64_t kMaxSongBytes = std::uint64_t(1) << 30;
// A download that breaks off goes on from where it stopped this many times.
const int kResumes = 3;

// What the loader shows, told only when it changes.
class ShownSteps
{
public:
    explicit ShownSteps(LoadSteps& steps) : m_steps(steps) {}
    void Gauge(int percent)
    {
        if (percent == m_percent)
            return;
        m_percent = percent;
        m_steps.Progress(percent);
    }
    void Status(const wxString& text)
    {
        if (text == m_status)
            return;
        m_status = text;
        m_steps.Status(text);
    }
    LoadSteps& Steps() { return m_steps; }

private:
    LoadSteps& m_steps;
    int m_percent = -1;
    wxString m_status;
};

// The song's bytes as they arrive, with the progress they make.
class SongBody : public BodySink
{
public:
    SongBody(wxMemoryBuffer& data, const CancelToken& token, ShownSteps& shown)
        : m_data(data), m_token(token), m_shown(shown)
    {
    }

    void Begin(std::uint64_t offset, std::uint64_t total) override
    {
        if (m_begun)
            m_shown.Status(ResumingStatus());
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
            m_shown.Gauge(static_cast<int>(m_data.GetDataLen() * 100 / m_total));  // never past the total
        const long elapsed = m_clock.Time();
        if (elapsed > 1000) {
            const float speed = static_cast<float>(static_cast<double>(m_sinceShown) * 1000.0 / elapsed);
            m_sinceShown = 0;
            m_clock.Start();
            m_shown.Status(SpeedStatus(speed));
        }
        return !m_token.IsCancelled();
    }

    // A question about the load holds it here, between two waits on the
    // network.
    bool KeepGoing() override { return m_shown.Steps().KeepGoing() && !m_token.IsCancelled(); }

private:
    wxMemoryBuffer& m_data;
    const CancelToken& m_token;
    ShownSteps& m_shown;
    bool m_begun = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_sinceShown = 0;
    wxStopWatch m_clock;
};

LoadOutcome Ended(LoadEnd end, const wxString& reason = wxString())
{
    return {end, reason};
}

LoadOutcome Failed(const TransferResult& transfer)
{
    return Ended(LoadEnd::Failed, DescribeTransferError(transfer.error, transfer.status));
}

}  // namespace

LoadOutcome LoadSong(SongRecord& song, const CancelToken& token, LoadSteps& steps)
{
    ShownSteps shown(steps);
    HttpSession session;
    const CancelToken::Watch watch(&token, session);
    shown.Gauge(0);

    shown.Status(LocatingStatus(1));
    TransferResult transfer;
    const FetchResult page = FetchPage(ServiceUrl("/open/" + song.url), &token, &session, &transfer);
    if (page.outcome == FetchOutcome::Cancelled)
        return Ended(LoadEnd::Cancelled);
    if (!page.IsPage())
        return Failed(transfer);

    wxString base;
    if (!ExtractBaseUrl(page.text, base))
        return Ended(LoadEnd::Failed, L"page de l'entrée illisible");

    shown.Status(LocatingStatus(2));
    const FetchResult playlist = FetchPage(base + PLAYLIST_NAME, &token, &session, &transfer);
    if (playlist.outcome == FetchOutcome::Cancelled)
        return Ended(LoadEnd::Cancelled);
    if (!playlist.IsPage())
        return Failed(transfer);

    wxString path;
    if (ChoosePlaylistEntry(playlist.text, song.title, path) != EntryChoice::Chosen)
        return Ended(LoadEnd::Failed, L"aucune piste de ce titre");
    song.url = MakeFileUrl(base, path);
    steps.Found();

    shown.Status(DownloadingStatus());
    SongBody body(song.data, token, shown);
    const TransferResult outcome = session.Get(song.url, body, kMaxSongBytes, kResumes);
    if (token.IsCancelled() || outcome.error == TransferError::Aborted)
        return Ended(LoadEnd::Cancelled);
    if (!outcome.Ok())
        return Failed(outcome);
    // "Infos" shows the folder the bytes really came from.
    song.url = outcome.url;
    TrimSong(song.data);
    song.SetState(Loaded);  // after the last byte: a reader who sees Loaded sees them all
    return Ended(LoadEnd::Finished);
}
