#include "model/SongRecord.h"

#include <wx/listimpl.cpp>
WX_DEFINE_LIST(Sonvyr_SongList);

Sonvyr_SongList g_songList;

void DeleteSong(SongRecord* record)
{
    g_songList.DeleteObject(record);
    delete record;
}
