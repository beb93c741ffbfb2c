#include "model/SongRecord.h"

#include <wx/listimpl.cpp>
WX_DEFINE_LIST(Sonvyr_SongList);

Sonvyr_SongList g_songList;

SongId NextSongId()
{
    static std::atomic<SongId> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void DeleteSong(SongRecord* record)
{
    g_songList.DeleteObject(record);
    delete record;
}
