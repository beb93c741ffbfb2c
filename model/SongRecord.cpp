/*
 * Hands out song ids from one atomic counter, and guards a song's title, URL and answer with one
 * mutex. A record built over an existing id also lifts the counter to that id, so that ids given
 * later do not repeat it.
 */
#include "model/SongRecord.h"

#include "model/GrowingBytes.h"

#include <utility>

namespace {

std::atomic<SongId> g_lastSongId{0};

}  // namespace

SongId NextSongId()
{
    // fetch_add answers the value before the addition: the first call gets 0 and returns 1.
    return g_lastSongId.fetch_add(1, std::memory_order_relaxed) + 1;
}

void KeepSongIdsAbove(SongId highest)
{
    SongId last = g_lastSongId.load(std::memory_order_relaxed);
    // A failed exchange reloads `last`, so the loop also ends when another thread has raised the
    // counter far enough. With `last` 5 and `highest` 9, the next id is 10.
    while (last < highest && !g_lastSongId.compare_exchange_weak(last, highest, std::memory_order_relaxed)) {
    }
}

// Every string kept or handed out is a copy of its own: a wxString caches
// its narrow conversions inside itself, so a string that two threads hold
// must never be converted in place.
SongRecord::SongRecord(const wxString& entryId, const wxString& title)
    : SongRecord(NextSongId(), entryId, title, nullptr)
{
}

SongRecord::SongRecord(SongId id, const wxString& entryId, const wxString& queuedTitle,
                       std::shared_ptr<SongBytes> bytes)
    : id(id),
      entryId(entryId.wc_str()),
      queuedTitle(queuedTitle.wc_str()),
      bytes(bytes ? std::move(bytes) : std::make_shared<GrowingBytes>()),
      m_title(queuedTitle.wc_str())
{
    KeepSongIdsAbove(id);
}

wxString SongRecord::Title() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return wxString(m_title.wc_str());
}

void SongRecord::Rename(const wxString& title)
{
    // Copied before the lock is taken, so that the lock covers only the assignment.
    const wxString own(title.wc_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_title = own;
}

wxString SongRecord::FileUrl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return wxString(m_fileUrl.wc_str());
}

void SongRecord::SetFileUrl(const wxString& url)
{
    const wxString own(url.wc_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileUrl = own;
}

FileAnswer SongRecord::Answer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answer;
}

void SongRecord::SetAnswer(const FileAnswer& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}
