#pragma once
// A load queue's news as the session's owner thread hears it (the GUI
// thread in the program), carried over from the loaders' threads, in the
// order it happened to each loader, once the playlist has heard it.
// Records are named by id: one may be gone by then (LoadQueue::Find gives
// those found and not deleted).
#include "model/SongRecord.h"

#include <wx/string.h>

// What a song was asked for as: Session::Load(title, entryId) asks for it
// again.
struct LoadOrder
{
    wxString title;  // as queued, whatever name the song was given since
    wxString entryId;
};

class LoadView
{
public:
    virtual ~LoadView() = default;
    // A load joined the queue: asked for, or kept from the last run.
    virtual void LoadQueued(SongId song, const wxString& title) = 0;
    virtual void LoadStarted(int loader, SongId song, const wxString& title) = 0;
    virtual void LoadFound(int loader, SongId song) = 0;
    virtual void LoadProgress(int loader, SongId song, int percent) = 0;
    virtual void LoadStatus(int loader, SongId song, const wxString& text) = 0;
    virtual void LoadFinished(int loader, SongId song) = 0;
    // `title` as the song is named now; `again` loads it anew.
    virtual void LoadFailed(int loader, SongId song, const wxString& title, const wxString& reason,
                            const LoadOrder& again) = 0;
    virtual void LoadCancelled(int loader, SongId song) = 0;
    // Taken out of the queue while it waited: no loader had it. Views that
    // list no waiting songs need not hear it.
    virtual void LoadWithdrawn(SongId) {}
};
