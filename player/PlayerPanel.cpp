/*
 * A page panel whose one action is counting AddLoadedSongs calls.
 */
#include "player/PlayerPanel.h"

PlayerPanel::PlayerPanel(wxWindow* parent) : PagePanel(parent, "Lecture")
{
}

void PlayerPanel::AddLoadedSongs()
{
    ++m_addCalls;
}
