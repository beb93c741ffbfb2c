#pragma once
// The songs asked for, from the double-click until they are deleted: owns
// their records, hands them in order to two loaders working side by side,
// and tells a listener what becomes of each.
#include "loading/LoadListener.h"
#include "model/SongRecord.h"

#include <wx/string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CancelToken;

class LoadQueue
{
public:
    static const int kLoaders = 2;

    // `listener` may be null (nothing is told); a listener must outlive the
    // queue or be taken away first (RemoveListener).
    explicit LoadQueue(LoadListener* listener = nullptr);
    // Cancels every load, waits for the loaders (they stop at once, whatever
    // they wait for) and frees every record. The listener hears of the
    // cancelled loads.
    ~LoadQueue();
    LoadQueue(const LoadQueue&) = delete;
    LoadQueue& operator=(const LoadQueue&) = delete;

    // Every listener hears everything, in the order they were added.
    void AddListener(LoadListener* listener);
    // Returns once no call to `listener` is under way; it hears nothing more.
    void RemoveListener(LoadListener* listener);

    // A new record for the entry `entryId` titled `title`, queued behind the
    // others; the first idle loader (the first one before the second) takes it.
    SongId Enqueue(const wxString& title, const wxString& entryId);

    // A question about loading song `id` is open: its loader holds still
    // until Resume (a cancel still ends it at once). No effect on a song that
    // is not loading.
    void Pause(SongId id);
    void Resume(SongId id);
    // Ends the load of song `id` at once (Cancelled), or takes it out of the
    // queue before it starts (nothing is told then). No effect on a song
    // that is loaded or gone.
    void Cancel(SongId id);

    // A loaded song, or null (not loaded yet, failed, cancelled, deleted).
    // The record stays until Delete.
    SongRecord* Find(SongId id) const;
    // Frees a loaded song (cancels one still loading).
    void Delete(SongId id);

    // Songs waiting for a loader, and songs loading.
    int WaitingCount() const;
    int LoadingCount() const;

private:
    struct Loader
    {
        SongId song = 0;  // 0: idle
        std::shared_ptr<CancelToken> token;
        bool paused = false;
        std::thread thread;
    };
    class Steps;

    void Run(int loader);
    // Under the lock: gives the first waiting song to `loader` if it is idle.
    void Assign(int loader);
    bool HeldStill(int loader);
    template <typename Call>
    void Tell(Call&& call);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<SongId, std::unique_ptr<SongRecord>> m_songs;
    std::deque<SongId> m_waiting;
    Loader m_loaders[kLoaders];

    std::mutex m_listenerMutex;
    std::vector<LoadListener*> m_listeners;
};
