#pragma once
// A load listener for tests: notes what each loader is told, from the
// loaders' threads, and lets the test thread wait for it.
#include "loading/LoadListener.h"
#include "model/SongBytes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeLoadListener : public LoadListener
{
public:
    // What one song went through: "started", "found", then one of
    // "finished", "failed", "cancelled". Progress and status apart.
    struct Song
    {
        int loader = -1;
        std::vector<std::string> events;
        std::vector<int> percents;
        std::vector<wxString> statuses;
        wxString reason;
        wxString inMemory;  // why its bytes stayed in memory, when told
        SongState endState = SongState::Queued;  // the record's, as its end was told
        bool Ended() const
        {
            return !events.empty() && (events.back() == "finished" || events.back() == "failed" ||
                                       events.back() == "cancelled");
        }
    };

    void Started(int loader, const SongRecord& song) override
    {
        Note(song.id, [&](Song& s) {
            s.loader = loader;
            s.events.push_back("started");
            m_startOrder.push_back(song.id);
        });
    }
    void InMemory(int, const SongRecord& song, const wxString& reason) override
    {
        Note(song.id, [&](Song& s) { s.inMemory = wxString(reason.wc_str()); });
    }
    void Found(int, const SongRecord& song) override
    {
        Note(song.id, [&](Song& s) { s.events.push_back("found"); });
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reading)
            m_read[song.id] = song.bytes;
    }
    void Progress(int, SongId song, int percent) override
    {
        ReadFirstByte(song);
        Note(song, [&](Song& s) {
            s.percents.push_back(percent);
            m_lastPercent = percent;
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_holdAt >= 0 && percent >= m_holdAt) {
            m_holdAt = -1;
            m_holding = true;
            m_changed.wait(lock, [&] { return !m_holding; });
        }
    }
    void Status(int, SongId song, const wxString& text) override
    {
        Note(song, [&](Song& s) { s.statuses.push_back(wxString(text.wc_str())); });
    }
    void Finished(int, const SongRecord& song) override
    {
        Note(song.id, [&](Song& s) {
            s.events.push_back("finished");
            s.endState = song.GetState();
        });
    }
    void Failed(int, const SongRecord& song, const wxString& reason) override
    {
        Note(song.id, [&](Song& s) {
            s.events.push_back("failed");
            s.reason = wxString(reason.wc_str());
            s.endState = song.GetState();
        });
    }
    void Cancelled(int, const SongRecord& song) override
    {
        Note(song.id, [&](Song& s) {
            s.events.push_back("cancelled");
            s.endState = song.GetState();
        });
    }

    // A copy of what song `id` went through so far.
    Song Of(SongId id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_songs.find(id);
        return found == m_songs.end() ? Song() : found->second;
    }
    std::vector<SongId> StartOrder() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startOrder;
    }
    // The last percentage told, of whichever song (-1 before any).
    int LastPercent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastPercent;
    }

    // The loader that next tells a song `percent` or more waits in that call
    // until Release: the test acts while a load stands exactly there. Waiting
    // for the percentage told is enough: the loader does not leave that call
    // before Release.
    void HoldAt(int percent)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAt = percent;
    }
    // Lets a held loader go, and holds no other.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holdAt = -1;
            m_holding = false;
        }
        m_changed.notify_all();
    }

    // From now on, the first byte of each song found is read as its bytes
    // arrive, as a player reads a song it plays while it loads.
    void ReadAsSongsArrive()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = true;
    }

    // Waits at most `ms` until `done` holds for what was told so far.
    bool WaitFor(const std::function<bool()>& done, int ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const long seen = m_changes;
            lock.unlock();
            if (done())
                return true;
            lock.lock();
            if (!m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; }))
                return false;
        }
    }
    bool WaitForEnd(SongId id, int ms = 10000)
    {
        return WaitFor([&] { return Of(id).Ended(); }, ms);
    }

private:
    void ReadFirstByte(SongId id)
    {
        std::shared_ptr<SongBytes> bytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_read.find(id);
            if (found != m_read.end())
                bytes = found->second;
        }
        char first;
        if (bytes)
            bytes->ReadAt(0, &first, 1);
    }

    template <typename Change>
    void Note(SongId id, Change&& change)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change(m_songs[id]);
            ++m_changes;
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<SongId, Song> m_songs;
    std::vector<SongId> m_startOrder;
    int m_lastPercent = -1;
    int m_holdAt = -1;
    bool m_holding = false;
    long m_changes = 0;
    bool m_reading = false;
    std::map<SongId, std::shared_ptr<SongBytes>> m_read;  // songs whose bytes are read as they arrive
};
