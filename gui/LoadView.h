#pragma once
// A load queue's news as windows hear them: on the GUI thread, carried over
// from the loaders' threads as queued calls.
#include "loading/LoadListener.h"

#include <wx/string.h>

class wxEvtHandler;

// What a window that shows the loads is told, on the GUI thread, in the
// order it happened to each loader. Records are named by id: one may be
// gone by then (LoadQueue::Find gives those found and not deleted).
class LoadView
{
public:
    virtual ~LoadView() = default;
    virtual void LoadStarted(int loader, SongId song, const wxString& title) = 0;
    virtual void LoadFound(int loader, SongId song) = 0;
    virtual void LoadProgress(int loader, SongId song, int percent) = 0;
    virtual void LoadStatus(int loader, SongId song, const wxString& text) = 0;
    virtual void LoadFinished(int loader, SongId song) = 0;
    virtual void LoadFailed(int loader, SongId song, const wxString& title, const wxString& reason) = 0;
    virtual void LoadCancelled(int loader, SongId song) = 0;
};

// The listener a window gives the queue: each call, on a loader's thread,
// only copies what it says and queues the matching LoadView call on
// `handler` (CallAfter). The queue must stop calling it (RemoveListener)
// before `handler` goes.
class LoadListenerOnGui : public LoadListener
{
public:
    LoadListenerOnGui(wxEvtHandler& handler, LoadView& view) : m_handler(handler), m_view(view) {}

    void Started(int loader, const SongRecord& song) override;
    void Found(int loader, const SongRecord& song) override;
    void Progress(int loader, SongId song, int percent) override;
    void Status(int loader, SongId song, const wxString& text) override;
    void Finished(int loader, const SongRecord& song) override;
    void Failed(int loader, const SongRecord& song, const wxString& reason) override;
    void Cancelled(int loader, const SongRecord& song) override;

private:
    wxEvtHandler& m_handler;
    LoadView& m_view;
};
