#include "model/SongRecord.h"

SongId NextSongId()
{
    static std::atomic<SongId> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Every string kept or handed out is a copy of its own: a wxString caches
// its narrow conversions inside itself, so a string that two threads hold
// must never be converted in place.
SongRecord::SongRecord(const wxString& entryId, const wxString& title)
    : entryId(entryId.wc_str()), queuedTitle(title.wc_str()), m_title(title.wc_str())
{
}

wxString SongRecord::Title() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return wxString(m_title.wc_str());
}

void SongRecord::Rename(const wxString& title)
{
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
