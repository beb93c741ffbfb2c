#include "loading/SongLoader.h"

#include "catalogue/EntryPage.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoaderStatus.h"
#include "net/CancelToken.h"
#include "net/HttpSession.h"
#include "net/PageFetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// The song's bytes as they arrive, with the progress they make. They are
// published at once: the song may play while it loads.
class SongBody : public BodySink
{
public:
    SongBody(SongRecord& song, const CancelToken& token, ShownSteps& shown, const LoadClock& clock)
        : m_song(song), m_bytes(*song.bytes), m_token(token), m_shown(shown), m_clock(clock), m_shownAt(clock())
    {
    }

    void Version(const Validators& validators) override { m_version = validators; }

    void Begin(std::uint64_t offset, std::uint64_t total) override
    {
        if (m_begun)
            m_shown.Status(ResumingStatus());
        m_begun = true;
        // A whole body replaces the bytes held. Those it sends again are
        // matched against them: where they differ (the file changed on the
        // server), the held bytes from there on are taken back and the new
        // ones stored in their place, unless a reader has read them already
        // (they may have been heard: the load fails). Never a splice.
        m_check = offset == 0 ? m_bytes.Size() : 0;
        m_checked = 0;
        if (total != 0 && m_check > total)
            KeepOnly(total);  // a shorter file
        m_total = total;
        if (m_changed)
            return;
        if (total != 0)
            m_bytes.Announce(total);
        // Kept with the song, to go on in a later run from what it holds.
        m_song.SetAnswer({total, m_version.etag, m_version.lastModified});
    }

    bool Write(const char* bytes, std::size_t count) override
    {
        const std::size_t checked = static_cast<std::size_t>(std::min<std::uint64_t>(m_check - m_checked, count));
        const std::size_t same = checked > 0 ? HeldAlike(bytes, checked) : 0;
        m_checked += same;
        if (same < checked)
            KeepOnly(m_checked);
        if (m_changed)
            return false;
        if (count > same && !m_bytes.Append(bytes + same, count - same)) {
            m_storeFailed = true;  // no room: memory or disk
            return false;
        }
        m_sinceShown += count;
        if (m_total != 0)
            m_shown.Gauge(static_cast<int>(std::min<std::uint64_t>(m_bytes.Size() * 100 / m_total, 100)));
        const auto now = m_clock();
        const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_shownAt).count();
        if (elapsed > 1000) {
            const float speed = static_cast<float>(static_cast<double>(m_sinceShown) * 1000.0 / elapsed);
            m_sinceShown = 0;
            m_shownAt = now;
            m_shown.Status(SpeedStatus(speed));
        }
        return !m_token.IsCancelled();
    }

    // A question about the load holds it here, between two waits on the
    // network.
    bool KeepGoing() override { return m_shown.Steps().KeepGoing() && !m_token.IsCancelled(); }

    // The bytes could not be stored: the transfer ended for that, not for a
    // cancel.
    bool StoreFailed() const { return m_storeFailed; }
    // The body started over with another file than the bytes held, which
    // could not be taken back. `whole`: the transfer has ended whole, so the
    // held bytes it did not send again are not of the file.
    bool Changed(bool whole)
    {
        if (whole && m_checked < m_check)
            KeepOnly(m_checked);
        return m_changed;
    }

private:
    // How many of `count` bytes sent again match the held ones they stand for.
    std::size_t HeldAlike(const char* bytes, std::size_t count)
    {
        m_scratch.resize(count);
        const std::size_t read = m_bytes.ReadHeld(m_checked, m_scratch.data(), count);
        return static_cast<std::size_t>(std::mismatch(bytes, bytes + read, m_scratch.data()).first - bytes);
    }

    // The held bytes past `size` are not of the file sent now.
    void KeepOnly(std::uint64_t size)
    {
        if (m_bytes.TakeBack(size))
            m_check = size;
        else
            m_changed = true;
    }

    SongRecord& m_song;
    SongBytes& m_bytes;
    Validators m_version;
    bool m_storeFailed = false;
    const CancelToken& m_token;
    ShownSteps& m_shown;
    bool m_begun = false;
    std::uint64_t m_check = 0;    // bytes held that a body begun again must match
    std::uint64_t m_checked = 0;  // of those, matched so far
    bool m_changed = false;
    std::vector<char> m_scratch;
    std::uint64_t m_total = 0;
    std::uint64_t m_sinceShown = 0;
    const LoadClock& m_clock;
    std::chrono::steady_clock::time_point m_shownAt;  // of the last speed told, or the start
};

LoadOutcome Ended(LoadEnd end, const wxString& reason = wxString())
{
    return {end, reason};
}

LoadOutcome Failed(const TransferResult& transfer)
{
    return Ended(LoadEnd::Failed, DescribeTransferError(transfer.error, transfer.status));
}

// Finds the song's file in two requests: its URL, or why not.
LoadOutcome LocateFile(HttpSession& session, SongRecord& song, const CancelToken& token, ShownSteps& shown,
                       wxString& fileUrl)
{
    shown.Status(LocatingStatus(1));
    TransferResult transfer;
    const FetchResult page = FetchPage(session, ServiceUrl("/open/" + song.entryId), &token, &transfer);
    if (page.outcome == FetchOutcome::Cancelled)
        return Ended(LoadEnd::Cancelled);
    if (!page.IsPage())
        return Failed(transfer);

    wxString base;
    if (!ExtractBaseUrl(page.text, base))
        return Ended(LoadEnd::Failed, L"page de l'entrée illisible");

    shown.Status(LocatingStatus(2));
    const FetchResult playlist = FetchPage(session, base + PLAYLIST_NAME, &token, &transfer);
    if (playlist.outcome == FetchOutcome::Cancelled)
        return Ended(LoadEnd::Cancelled);
    if (!playlist.IsPage())
        return Failed(transfer);

    wxString path;
    if (ChoosePlaylistEntry(playlist.text, song.queuedTitle, path) != EntryChoice::Chosen)
        return Ended(LoadEnd::Failed, L"aucune piste de ce titre");
    fileUrl = MakeFileUrl(base, path);
    return Ended(LoadEnd::Finished);
}

}  // namespace

LoadOutcome LoadSong(HttpLibrary& http, SongRecord& song, const CancelToken& token, LoadSteps& steps,
                     const LoadClock& clock)
{
    ShownSteps shown(steps);
    HttpSession session(http);
    const CancelToken::Watch watch(&token, session);

    // A song whose download broke off in an earlier run goes on from there.
    wxString fileUrl = song.FileUrl();
    const bool resumed = song.GetState() == SongState::Arriving && !fileUrl.empty();
    if (resumed) {
        const std::uint64_t announced = song.Answer().size;
        shown.Gauge(announced ? static_cast<int>(std::min<std::uint64_t>(song.bytes->Size() * 100 / announced, 100)) : 0);
    } else {
        shown.Gauge(0);
        const LoadOutcome located = LocateFile(session, song, token, shown, fileUrl);
        if (located.end != LoadEnd::Finished)
            return located;
        song.SetFileUrl(fileUrl);
        song.SetState(SongState::Arriving);
        steps.Found();
    }

    shown.Status(DownloadingStatus());
    SongBytes& bytes = *song.bytes;
    SongBody body(song, token, shown, clock);
    // Bytes kept from an earlier run go on only with the version they are of.
    const FileAnswer kept = song.Answer();
    const ResumeFrom from{bytes.Size(), Validators{kept.etag, kept.lastModified}, kept.size};
    const TransferResult outcome = session.Get(fileUrl, body, kMaxSongBytes, kResumes, resumed ? &from : nullptr);
    if (body.StoreFailed()) {
        bytes.Fail();
        return Ended(LoadEnd::Failed, wxString::FromUTF8(bytes.Error()));
    }
    if (!token.IsCancelled() && body.Changed(outcome.Ok())) {
        bytes.Fail();
        return Ended(resumed ? LoadEnd::Changed : LoadEnd::Failed, L"fichier modifié sur le serveur");
    }
    if (token.IsCancelled() || outcome.error == TransferError::Aborted) {
        bytes.Fail();
        return Ended(LoadEnd::Cancelled);
    }
    if (!outcome.Ok()) {
        bytes.Fail();
        return Failed(outcome);
    }
    // "Infos" shows the folder the bytes really came from.
    song.SetFileUrl(outcome.url);
    if (!bytes.Complete()) {
        bytes.Fail();
        return Ended(LoadEnd::Failed, wxString::FromUTF8(bytes.Error()));
    }
    song.SetState(SongState::Loaded);  // after the last byte: a reader who sees Loaded sees them all
    return Ended(LoadEnd::Finished);
}
