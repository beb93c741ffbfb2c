#pragma once
// The songs asked for, from the double-click until they are deleted: owns
// their records, hands them in order to two loaders working side by side,
// and tells a listener what becomes of each. A song found is the owner's to
// delete (the playlist shows it while it arrives); one that fails or is
// cancelled before it is found goes by itself.
#include "loading/LoadClock.h"
#include "loading/LoadListener.h"
#include "model/SongRecord.h"

#include <wx/string.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CancelToken;
class HttpLibrary;

class LoadQueue
{
public:
    static const int kLoaders = 2;

    // Makes the bytes of new song `id` (a file of its own); null, with why
    // in `error` (French, UTF-8), when it cannot: the song's bytes then stay
    // in memory.
    using SongBytesMaker = std::function<std::shared_ptr<SongBytes>(SongId id, std::string* error)>;

    // Every load goes through `http`, which outlives the queue, tells its
    // speed once a second of `clock` and pauses through `wait` before it
    // tries a request again. `listener` may be null (nothing is told); a
    // listener must outlive the queue or be taken away first
    // (RemoveListener).
    explicit LoadQueue(HttpLibrary& http, LoadListener* listener = nullptr, LoadClock clock = SteadyLoadClock(),
                       LoadWaiter wait = TokenLoadWaiter());
    // Cancels every load, waits for the loaders (they stop at once, whatever
    // they wait for) and frees every record. The listener hears of the
    // cancelled loads.
    ~LoadQueue();
    LoadQueue(const LoadQueue&) = delete;
    LoadQueue& operator=(const LoadQueue&) = delete;

    // Songs enqueued from now on get their bytes from `maker`, on the thread
    // that enqueues them; null: in memory (as at first).
    void SetSongBytesMaker(SongBytesMaker maker);

    // Every listener hears everything, in the order they were added.
    void AddListener(LoadListener* listener);
    // Returns once no call to `listener` is under way; it hears nothing more.
    void RemoveListener(LoadListener* listener);

    // A new record for the entry `entryId` titled `title`, queued behind the
    // others; the first idle loader (the first one before the second) takes it.
    // A song dropped before its file was found (cancelled while queued, or
    // NeverFound) has its bytes discarded with it; a found song's are its
    // owner's to discard before Delete.
    SongId Enqueue(const wxString& title, const wxString& entryId);

    // A song kept from an earlier run, made by the owner. One whose file was
    // found (Arriving, Loaded or Dropped) is given by Find at once. With
    // `load` it waits behind the others for a loader: one not found yet is
    // looked for, one arriving goes on from the bytes it holds.
    void Adopt(std::unique_ptr<SongRecord> song, bool load);
    // The queue holds song `id`, in whatever state.
    bool Holds(SongId id) const;

    // A question about loading song `id` is open: its loader holds still
    // until Resume (a cancel still ends it at once). No effect on a song that
    // is not loading.
    void Pause(SongId id);
    void Resume(SongId id);
    // Ends the load of song `id` at once (Cancelled), or takes it out of the
    // queue before it starts (nothing is told then). No effect on a song
    // that is loaded or gone.
    void Cancel(SongId id);
    // Takes song `id` out of the queue, as Cancel does, only while it waits
    // for a loader; false, doing nothing, once a loader has it (a load under
    // way ends through Cancel alone) or when it waits no more.
    bool Withdraw(SongId id);

    // A song whose file was found: arriving, loaded, or dropped (its load
    // failed or was cancelled after it was found). Null for a song queued,
    // still looked for, failed or cancelled before it was found, or deleted.
    // A found record stays until Delete, whatever becomes of its load.
    SongRecord* Find(SongId id) const;
    // Frees a song whose load is over; cancels one still loading, whose
    // record then goes once its loader has told its end. Either way Find no
    // longer gives it; a second Delete does nothing. A found song's bytes are
    // kept (its file stays): Discard them first to remove it.
    void Delete(SongId id);

    // Songs waiting for a loader, and songs loading.
    int WaitingCount() const;
    int LoadingCount() const;

private:
    struct Loader
    {
        SongId song = 0;  // 0: idle
        // The song the loader has, from its start until its end is told
        // (0: none): its record must outlive the telling.
        SongId inHand = 0;
        std::shared_ptr<CancelToken> token;
        bool paused = false;
        std::thread thread;
    };
    class Steps;

    void Run(int loader);
    // Under the lock: gives the first waiting song to `loader` if it is idle.
    void Assign(int loader);
    bool HeldStill(int loader);
    // Under the lock: a loader has the song, or tells its end.
    bool InHand(SongId id) const;
    // Under the lock: what Cancel does; true when a loader must hear of it.
    bool CancelLocked(SongId id);
    template <typename Call>
    void Tell(Call&& call);

    // Under the lock: frees a song taken out of the queue before its turn,
    // and discards its bytes.
    void DropWaiting(SongId id);

    HttpLibrary& m_http;
    const LoadClock m_clock;
    const LoadWaiter m_wait;
    mutable std::mutex m_mutex;
    SongBytesMaker m_makeBytes;  // guarded
    std::map<SongId, wxString> m_inMemoryWhy;  // guarded: songs whose file could not be made
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<SongId, std::unique_ptr<SongRecord>> m_songs;
    // Deleted by the owner while a loader had them: they go with their load.
    std::set<SongId> m_deleted;
    std::deque<SongId> m_waiting;
    Loader m_loaders[kLoaders];

    std::mutex m_listenerMutex;
    std::vector<LoadListener*> m_listeners;
};
