#pragma once
#include "app/PagePanel.h"

// Third page: the sound player above the playlist and its commands.
class PlayerPanel : public PagePanel
{
public:
    explicit PlayerPanel(wxWindow* parent);

    // Takes every newly loaded song of g_songList into the playlist.
    void AddLoadedSongs();

    // How many times AddLoadedSongs() has been called (until the playlist exists).
    int GetAddLoadedSongsCalls() const { return m_addCalls; }

private:
    int m_addCalls = 0;
};
