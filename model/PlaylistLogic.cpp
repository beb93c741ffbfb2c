/*
 * Works out where a playlist item lands and where the current song's index ends up, without
 * touching the list itself; the caller applies the plan. The rest steps through the list and
 * builds texts.
 */
#include "model/PlaylistLogic.h"

#include "model/FormatSize.h"

MovePlan PlanMove(PlaylistMove move, int selected, int current, int count)
{
    // The move must be possible: Up from row 0 would answer target -1.
    const int s = selected;
    int c = current;
    switch (move) {
    case PlaylistMove::Top:
        // Songs above the selected one slide down by one: with 3 selected and 1 current, the
        // current becomes 2.
        c = c == s ? 0 : c < s ? c + 1 : c;
        return {0, c};
    case PlaylistMove::Up:
        c = c == s ? s - 1 : c == s - 1 ? c + 1 : c;
        return {s - 1, c};
    case PlaylistMove::Down:
        c = c == s ? s + 1 : c == s + 1 ? c - 1 : c;
        return {s + 1, c};
    case PlaylistMove::Bottom:
        c = c == s ? count - 1 : c > s ? c - 1 : c;
        return {count - 1, c};
    }
    return {s, c};
}

MovePlan PlanDrop(int from, int onto, int current, int count)
{
    // Dropping row 1 on row 3 while 2 is current gives target 3 and current 1.
    const int target = onto < 0 || onto >= count ? count - 1 : onto;
    int c = current;
    if (c == from)
        c = target;
    else if (from < c && target >= c)
        --c;  // the song moved from above the current one to below it
    else if (from > c && target <= c)
        ++c;
    return {target, c};
}

int NextIndex(int current, int count)
{
    return current + 1 >= count ? 0 : current + 1;
}

int PreviousIndex(int current, int count)
{
    // For an empty list this answers -1, where NextIndex answers 0.
    return current - 1 < 0 ? count - 1 : current - 1;
}

bool IsSaveLabel(const wxString& label)
{
    return label.Lower() == "save";
}

wxString SongInfoText(const wxString& title, const wxString& url, std::size_t size)
{
    // The folder that holds the file: the URL up to its last "/".
    const int slash = url.Find('/', true);
    const wxString folder = slash == wxNOT_FOUND ? url : url.Left(slash);
    return wxString::Format("Fichier : %s", title) + wxString::Format("\nUrl : %s", folder) +
           wxString::Format("\nTaille : %s (%zu octets)", FormatSize(static_cast<std::uint32_t>(size)), size);
}
