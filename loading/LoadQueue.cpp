/*
 * Feeds songs to a fixed set of loader threads and tells listeners how each load goes. Enqueue and
 * Adopt put records in m_songs and ids in m_waiting; Assign moves the front id into a free slot,
 * and that slot's Run thread loads it, tells its end and goes on to the next. m_mutex guards the
 * songs, the waiting ids and the slots, and is released while a song loads and while listeners are
 * called. m_listenerMutex guards the listeners and keeps their calls one at a time. Cancelling a
 * load works through its slot's token, and m_changed wakes idle and paused loaders.
 */
#include "loading/LoadQueue.h"

#include "loading/SongMemory.h"
#include "loading/SongLoader.h"
#include "net/CancelToken.h"

#include <algorithm>
#include <utility>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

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

// One load's steps, told to the listener with the loader and the song.
class LoadQueue::Steps : public LoadSteps
{
public:
    Steps(LoadQueue& queue, int loader, const SongRecord& song) : m_queue(queue), m_loader(loader), m_song(song) {}
    void Found() override
    {
        m_queue.Tell([&](LoadListener& l) { l.Found(m_loader, m_song); });
    }
    void Progress(int percent) override
    {
        m_queue.Tell([&](LoadListener& l) { l.Progress(m_loader, m_song.id, percent); });
    }
    void Status(const wxString& text) override
    {
        m_queue.Tell([&](LoadListener& l) { l.Status(m_loader, m_song.id, text); });
    }
    bool KeepGoing() override { return m_queue.HeldStill(m_loader); }

private:
    LoadQueue& m_queue;
    const int m_loader;
    const SongRecord& m_song;
};

LoadQueue::LoadQueue(HttpLibrary& http, LoadListener* listener, LoadClock clock, LoadWaiter wait)
    : m_http(http), m_clock(std::move(clock)), m_wait(std::move(wait))
{
    if (listener)
        m_listeners.push_back(listener);
    PrepareSongMemory();
    for (int loader = 0; loader < kLoaders; ++loader)
        m_loaders[loader].thread = std::thread([this, loader] { Run(loader); });
}

LoadQueue::~LoadQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With m_stopping set, Assign hands out nothing more. A load under way is cancelled but
        // its end is still told before the thread returns, so listeners must live until the joins
        // are over.
        m_stopping = true;
        m_waiting.clear();
        for (Loader& loader : m_loaders)
            if (loader.token)
                loader.token->Cancel();
    }
    m_changed.notify_all();
    for (Loader& loader : m_loaders)
        loader.thread.join();
}

void LoadQueue::SetSongBytesMaker(SongBytesMaker maker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_makeBytes = std::move(maker);
}

void LoadQueue::AddListener(LoadListener* listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listeners.push_back(listener);
}

void LoadQueue::RemoveListener(LoadListener* listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

template <typename Call>
void LoadQueue::Tell(Call&& call)
{
    // Held during the calls, so a listener hears nothing more once RemoveListener has returned. A
    // listener must not add or remove listeners from inside a call: that would lock this mutex
    // twice on one thread.
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    for (LoadListener* listener : m_listeners)
        call(*listener);
}

SongId LoadQueue::Enqueue(const wxString& title, const wxString& entryId)
{
    SongBytesMaker make;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        make = m_makeBytes;
    }
    // Made outside the lock: the loaders go on meanwhile.
    const SongId id = NextSongId();
    std::string why;
    std::shared_ptr<SongBytes> bytes = make ? make(id, &why) : nullptr;
    // Having no maker is not reported; a maker that gave null may have left a reason, which Run
    // passes to InMemory.
    const bool inMemory = make && !bytes;
    auto song = std::make_unique<SongRecord>(id, entryId, title, std::move(bytes));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (inMemory)
            m_inMemoryWhy[id] = wxString::FromUTF8(why);
        // The record goes in before Assign runs, which looks the id up with at() and would throw.
        m_songs.emplace(id, std::move(song));
        m_waiting.push_back(id);
        for (int loader = 0; loader < kLoaders; ++loader)
            Assign(loader);
    }
    m_changed.notify_all();
    return id;
}

void LoadQueue::Adopt(std::unique_ptr<SongRecord> song, bool load)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const SongId id = song->id;
        // An id already held keeps its record, and the one passed in is freed.
        if (!m_songs.emplace(id, std::move(song)).second)
            return;
        if (!load)
            return;
        m_waiting.push_back(id);
        for (int loader = 0; loader < kLoaders; ++loader)
            Assign(loader);
    }
    m_changed.notify_all();
}

bool LoadQueue::Holds(SongId id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_songs.count(id) != 0;
}

void LoadQueue::Assign(int loader)
{
    Loader& slot = m_loaders[loader];
    // Needs m_mutex held. A slot whose song is 0 counts as free, so a song's id must not be 0.
    if (slot.song != 0 || m_waiting.empty() || m_stopping)
        return;
    slot.song = m_waiting.front();
    m_waiting.pop_front();
    slot.token = std::make_shared<CancelToken>();
    slot.paused = false;
    SongRecord& song = *m_songs.at(slot.song);
    if (song.GetState() == SongState::Queued)
        song.SetState(SongState::Locating);  // an arriving song goes on where it is
}

void LoadQueue::Run(int loader)
{
    YieldToTheGui();
    Loader& slot = m_loaders[loader];
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Assign may have filled the slot at the end of the last round; the wait then returns at
        // once, with no notify needed.
        m_changed.wait(lock, [&] { return m_stopping || slot.song != 0; });
        if (slot.song == 0)
            return;  // stopping, nothing to end
        SongRecord& song = *m_songs.at(slot.song);
        const SongId id = song.id;
        // While inHand names the song, Delete marks it and leaves the removal to this thread,
        // which keeps `song` valid with the lock released.
        slot.inHand = id;
        const std::shared_ptr<CancelToken> token = slot.token;
        const auto inMemory = m_inMemoryWhy.find(id);
        const bool toldInMemory = inMemory != m_inMemoryWhy.end();
        const wxString inMemoryWhy = toldInMemory ? wxString(inMemory->second.wc_str()) : wxString();
        if (toldInMemory)
            m_inMemoryWhy.erase(inMemory);
        lock.unlock();

        Tell([&](LoadListener& l) { l.Started(loader, song); });
        if (toldInMemory)
            Tell([&](LoadListener& l) { l.InMemory(loader, song, inMemoryWhy); });
        Steps steps(*this, loader, song);
        const LoadOutcome outcome = LoadSong(m_http, song, *token, steps, m_clock, m_wait);
        // Arriving means the file was found, so the record becomes Dropped and is kept; a load
        // that ended while still Locating becomes NeverFound and is erased below.
        if (outcome.end != LoadEnd::Finished)
            song.SetState(song.GetState() == SongState::Arriving ? SongState::Dropped : SongState::NeverFound);

        // The loader is free before its end is told (what the listener asks
        // of the queue then is up to date); it tells that end before it
        // starts the next song.
        lock.lock();
        slot.song = 0;
        slot.token.reset();
        slot.paused = false;
        Assign(loader);
        // A song never found goes: its bytes before its end is told (at the
        // queue's end every song's bytes stay where they are).
        const bool discard = song.GetState() == SongState::NeverFound && !m_stopping;
        lock.unlock();
        if (discard)
            song.bytes->Discard();
        switch (outcome.end) {
        case LoadEnd::Finished: Tell([&](LoadListener& l) { l.Finished(loader, song); }); break;
        case LoadEnd::Failed: Tell([&](LoadListener& l) { l.Failed(loader, song, outcome.reason); }); break;
        case LoadEnd::Cancelled: Tell([&](LoadListener& l) { l.Cancelled(loader, song); }); break;
        case LoadEnd::Changed: Tell([&](LoadListener& l) { l.Changed(loader, song, outcome.reason); }); break;
        }
        // A song found is its owner's to delete, unless the owner did so
        // while the loader still had it.
        lock.lock();
        slot.inHand = 0;
        // A Delete made while the loader had the song in hand left this mark. The record can go
        // now that no step or listener call uses it.
        const bool deleted = m_deleted.erase(id) > 0;
        if (deleted || song.GetState() == SongState::NeverFound)
            m_songs.erase(id);
    }
}

void LoadQueue::DropWaiting(SongId id)
{
    // Needs m_mutex held and the id already out of m_waiting, or Assign would later look for a
    // record that is gone.
    const auto found = m_songs.find(id);
    if (found == m_songs.end())
        return;
    found->second->bytes->Discard();
    m_inMemoryWhy.erase(id);
    m_songs.erase(found);
}

bool LoadQueue::HeldStill(int loader)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Loader& slot = m_loaders[loader];
    // Resume and Cancel must both notify m_changed, or a paused load would sleep on. The token is
    // set here because the load is still under way: Run resets it after LoadSong returns.
    m_changed.wait(lock, [&] { return !slot.paused || slot.token->IsCancelled(); });
    return !slot.token->IsCancelled();
}

void LoadQueue::Pause(SongId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A waiting song is in no slot, so pausing it does nothing. Free slots hold 0, which the id
    // test keeps from matching. No notify is needed: the loader sees the flag at its next
    // KeepGoing.
    for (Loader& slot : m_loaders)
        if (slot.song == id && id != 0)
            slot.paused = true;
}

void LoadQueue::Resume(SongId id)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Loader& slot : m_loaders)
            if (slot.song == id && id != 0)
                slot.paused = false;
    }
    m_changed.notify_all();
}

void LoadQueue::Cancel(SongId id)
{
    bool told;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        told = CancelLocked(id);
    }
    if (told)
        m_changed.notify_all();  // a held loader sees the cancel
}

bool LoadQueue::Withdraw(SongId id)
{
    // One lock covers both the search and the cancel, so no loader can take the song in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_waiting.begin(), m_waiting.end(), id) == m_waiting.end())
        return false;
    CancelLocked(id);  // no loader hears of a song that waits
    return true;
}

bool LoadQueue::CancelLocked(SongId id)
{
    // Needs m_mutex held. True means a loader's token was cancelled, and the caller must then
    // notify m_changed in case that loader is paused. A song still waiting is settled here, with
    // no listener call.
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), id);
    if (waiting != m_waiting.end()) {
        m_waiting.erase(waiting);
        SongRecord& song = *m_songs.at(id);
        if (song.GetState() == SongState::Arriving)
            song.SetState(SongState::Dropped);  // the playlist holds it: it stays, broken off
        else
            DropWaiting(id);
        return false;
    }
    bool told = false;
    for (Loader& slot : m_loaders)
        if (slot.song == id && id != 0) {
            slot.token->Cancel();
            told = true;
        }
    return told;
}

bool LoadQueue::InHand(SongId id) const
{
    // Needs m_mutex held. Reads inHand and not song, which is cleared before the load's end is
    // told.
    return std::any_of(std::begin(m_loaders), std::end(m_loaders),
                       [id](const Loader& slot) { return slot.inHand == id; });
}

SongRecord* LoadQueue::Find(SongId id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_songs.find(id);
    if (found == m_songs.end() || m_deleted.count(id) != 0)
        return nullptr;
    // The other states give null because the queue may erase such a record itself, and the
    // caller's pointer would then dangle.
    const SongState state = found->second->GetState();
    const bool fileFound = state == SongState::Arriving || state == SongState::Loaded || state == SongState::Dropped;
    return fileFound ? found->second.get() : nullptr;
}

void LoadQueue::Delete(SongId id)
{
    std::unique_ptr<SongRecord> gone;  // freed outside the lock
    bool told = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_songs.find(id);
        if (found == m_songs.end() || m_deleted.count(id) != 0)
            return;
        if (InHand(id)) {
            // Its loader drops it once it has told the load's end.
            m_deleted.insert(id);
            // If the loader is already telling the end, its slot no longer has this id: nothing is
            // cancelled, and the mark alone gets the record erased.
            told = CancelLocked(id);
        } else if (found->second->GetState() == SongState::Queued) {
            CancelLocked(id);
        } else {
            // A found song may still wait to go on loading.
            m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), id), m_waiting.end());
            gone = std::move(found->second);
            m_songs.erase(found);
        }
    }
    if (told)
        m_changed.notify_all();
}

int LoadQueue::WaitingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}

int LoadQueue::LoadingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A load whose end is being told has already left its slot and is not counted.
    return static_cast<int>(std::count_if(std::begin(m_loaders), std::end(m_loaders),
                                          [](const Loader& slot) { return slot.song != 0; }));
}
