#pragma once
// One song queued, loading, arriving or loaded. The load queue
// (loading/LoadQueue) owns every record.
//
// The GUI thread and a loader thread use a record at once: what they share
// is either fixed at creation (const; read it, convert a copy) or reached
// through calls that lock; the bytes and the state guard themselves.
#include "model/SongBytes.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Where a song stands, in the order of its life. The last two are ends of a
// load that did not finish.
enum class SongState {
    Queued,      // waits for a loader
    Locating,    // a loader looks for its file
    Arriving,    // the file was found; its bytes are coming
    Loaded,      // every byte is there
    NeverFound,  // the load failed or was cancelled before the file was found; the record goes
    Dropped,     // the load failed or was cancelled after; the record stays until its owner deletes it
};

// Names one song for as long as the program runs: never 0, never given to
// another song, even after this one is deleted (the media controls and the
// lists refer to songs by it).
using SongId = std::uint64_t;
SongId NextSongId();
// Any thread. NextSongId gives only numbers above `highest` from now on
// (songs kept from an earlier run hold theirs); never lowers it.
void KeepSongIdsAbove(SongId highest);

// What the server said of a song's file in its first answer: its size and
// what tells, before a download goes on, whether the file is still the same
// (a strong ETag, else its Last-Modified date). Empty until it answered.
struct FileAnswer
{
    std::uint64_t size = 0;  // 0: not said
    std::string etag;
    std::string lastModified;
};

class SongRecord
{
public:
    // A song of the catalogue's entry `entryId`, titled `title` as the
    // results list it, with a new id and its bytes in memory.
    SongRecord(const wxString& entryId, const wxString& title);
    // Song `id` (kept from NextSongId from then on) over `bytes` (null: a
    // new GrowingBytes).
    SongRecord(SongId id, const wxString& entryId, const wxString& queuedTitle, std::shared_ptr<SongBytes> bytes);
    SongRecord(const SongRecord&) = delete;
    SongRecord& operator=(const SongRecord&) = delete;

    const SongId id;
    // The entry's identifier on the service.
    const wxString entryId;
    // The title as queued: the loader picks the playlist's track by it,
    // whatever the song is renamed.
    const wxString queuedTitle;
    // The file's bytes as they arrive, in memory or in a file of their own.
    // Shared: the sound engine may still read them for a moment after the
    // record is gone. Never null.
    const std::shared_ptr<SongBytes> bytes;

    // The loader stores Loaded (release) after the last byte is in `bytes`
    // and its final URL is set: a reader that sees Loaded (acquire) sees
    // them.
    SongState GetState() const { return m_state.load(std::memory_order_acquire); }
    void SetState(SongState state) { m_state.store(state, std::memory_order_release); }

    // Any thread. The title shown: as queued until renamed.
    wxString Title() const;
    void Rename(const wxString& title);

    // Any thread. Empty until the file is found; then the file's URL, and
    // once Loaded the address its bytes really came from (after redirects).
    wxString FileUrl() const;
    void SetFileUrl(const wxString& url);

    // Any thread. Set by the loader as the file answers (again, from
    // nothing, when it changed on the server); kept from an earlier run for
    // a song whose download goes on.
    FileAnswer Answer() const;
    void SetAnswer(const FileAnswer& answer);

private:
    std::atomic<SongState> m_state{SongState::Queued};
    mutable std::mutex m_mutex;
    wxString m_title;    // guarded
    wxString m_fileUrl;  // guarded
    FileAnswer m_answer;  // guarded
};
