#include "loading/SongLoader.h"

#include "catalogue/EntryPage.h"
#include "catalogue/ServiceHost.h"
#include "loading/LoadRetries.h"
#include "loading/LoaderStatus.h"
#include "net/CancelToken.h"
#include "net/HttpSession.h"
#include "net/PageFetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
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

// One request's tries: after a failure worth another, the loader says when
// the next comes and pauses until then.
class Tries
{
public:
    Tries(const LoadWaiter& wait, const CancelToken& token, ShownSteps& shown)
        : m_wait(wait), m_token(token), m_shown(shown)
    {
    }

    // After `failure`: true once the pause before the next try is over;
    // false when there is none (the failure is final) or the load was
    // cancelled meanwhile. A question about the load holds it at the end of
    // the pause, as between any two waits on the network.
    bool Again(const TransferResult& failure)
    {
        const std::optional<std::chrono::milliseconds> pause = PauseBeforeRetry(failure, m_retries);
        if (!pause || m_token.IsCancelled())
            return false;
        ++m_retries;
        m_shown.Status(RetryStatus(*pause));
        return m_wait(*pause, m_token) && m_shown.Steps().KeepGoing() && !m_token.IsCancelled();
    }

private:
    const LoadWaiter& m_wait;
    const CancelToken& m_token;
    ShownSteps& m_shown;
    int m_retries = 0;
};

LoadOutcome Ended(LoadEnd end, const wxString& reason = wxString())
{
    return {end, reason};
}

LoadOutcome Failed(const TransferResult& transfer)
{
    return Ended(LoadEnd::Failed, DescribeTransferError(transfer.error, transfer.status));
}

// Fetches page `step` of the two that locate the file, tried again while
// its failures are worth it; `transfer` tells how the last try ended.
FetchResult FetchStep(HttpSession& session, const wxString& url, int step, const CancelToken& token,
                      ShownSteps& shown, const LoadWaiter& wait, TransferResult& transfer)
{
    Tries tries(wait, token, shown);
    for (;;) {
        shown.Status(LocatingStatus(step));
        FetchResult page = FetchPage(session, url, &token, &transfer);
        if (page.outcome != FetchOutcome::Failed || !tries.Again(transfer))
            return page;
    }
}

// Finds the song's file in two requests: its URL, or why not.
LoadOutcome LocateFile(HttpSession& session, SongRecord& song, const CancelToken& token, ShownSteps& shown,
                       const LoadWaiter& wait, wxString& fileUrl)
{
    TransferResult transfer;
    const FetchResult page =
        FetchStep(session, ServiceUrl("/open/" + song.entryId), 1, token, shown, wait, transfer);
    if (page.outcome == FetchOutcome::Cancelled || token.IsCancelled())
        return Ended(LoadEnd::Cancelled);
    if (!page.IsPage())
        return Failed(transfer);

    wxString base;
    if (!ExtractBaseUrl(page.text, base))
        return Ended(LoadEnd::Failed, L"page de l'entrée illisible");

    const FetchResult playlist = FetchStep(session, base + PLAYLIST_NAME, 2, token, shown, wait, transfer);
    if (playlist.outcome == FetchOutcome::Cancelled || token.IsCancelled())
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
                     const LoadClock& clock, const LoadWaiter& wait)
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
        const LoadOutcome located = LocateFile(session, song, token, shown, wait, fileUrl);
        if (located.end != LoadEnd::Finished)
            return located;
        song.SetFileUrl(fileUrl);
        song.SetState(SongState::Arriving);
        steps.Found();
    }

    SongBytes& bytes = *song.bytes;
    SongBody body(song, token, shown, clock);
    // Bytes kept from an earlier run go on only with the version they are of.
    const FileAnswer kept = song.Answer();
    ResumeFrom from{bytes.Size(), Validators{kept.etag, kept.lastModified}, kept.size};
    bool goOn = resumed;
    Tries tries(wait, token, shown);
    TransferResult outcome;
    for (;;) {
        shown.Status(DownloadingStatus());
        outcome = session.Get(fileUrl, body, kMaxSongBytes, kResumes, goOn ? &from : nullptr);
        if (outcome.Ok() || body.StoreFailed() || body.Changed(false) || token.IsCancelled() || !tries.Again(outcome))
            break;
        // The next try goes on from the bytes held when the transfer tells
        // the version they all are of; else the file comes whole, checked
        // against them as it comes.
        goOn = outcome.held == bytes.Size();
        from = ResumeFrom{outcome.held, outcome.validators, outcome.total};
    }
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
