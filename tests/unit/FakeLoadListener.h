#pragma once
// A load listener for tests: notes what each loader is told, from the
// loaders' threads, and lets the test thread wait for it.
#include "loading/LoadListener.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
    }
    void Progress(int, SongId song, int percent) override
    {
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
};
