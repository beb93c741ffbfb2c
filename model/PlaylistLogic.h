#pragma once
// Index arithmetic and texts of the playlist, free of any window.
#include <wx/string.h>

#include <cstddef>

enum class PlaylistMove { Top, Up, Down, Bottom };

struct MovePlan
{
    int target;   // where the moved item is inserted, counted after its removal
    int current;  // the index of the current song once the move is done
};

// Moving item `selected` of `count` items while `current` is the song in the
// player: the current song stays the same record wherever the items go.
MovePlan PlanMove(PlaylistMove move, int selected, int current, int count);

// A song dragged from row `from` and dropped on row `onto` (-1: below the
// last row) of `count` rows takes that row's place; the rows between shift
// towards where it came from. The current song stays the same record.
MovePlan PlanDrop(int from, int onto, int current, int count);

// The song after / before `current`, wrapping around a list of `count`.
int NextIndex(int current, int count);
int PreviousIndex(int current, int count);

// True when a new label asks to save the song rather than rename it.
bool IsSaveLabel(const wxString& label);

// The "Infos" text of a song.
wxString SongInfoText(const wxString& title, const wxString& url, std::size_t size);
