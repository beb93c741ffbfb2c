#pragma once
// The worker that loads one song: finds its file in two requests to the
// service, then downloads it into the record's buffer.
#include "net/HttpSession.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>

class wxEvtHandler;
class wxGauge;
class wxStaticText;
struct SongRecord;

// A joinable thread: the panel that runs it waits for it and deletes it once
// its end event has been handled, so the object is valid until then.
//
// It never touches a window. It posts to its owner (the event handler of
// the panel that runs it), with the owner's id: EVT_LOADER_FOUND once the
// file's URL is known, then exactly one of EVT_LOADER_FINISHED,
// EVT_LOADER_FAILED, EVT_LOADER_CANCELLED. A failure carries its reason in
// the event's string, a few French words ("serveur injoignable", "réponse
// 404"). The entry page, the playlist and the file go through one HTTP
// session, on one connection where the server allows. Progress
// goes the same way as wxThreadEvents (wxEVT_THREAD), only when the shown
// value changes: GetInt() is LOADER_SHOW_GAUGE with the percentage in
// GetExtraLong(), or LOADER_SHOW_STATUS with the text in GetString().
class LoaderThread : public wxThread
{
public:
    enum { LOADER_SHOW_GAUGE = 1, LOADER_SHOW_STATUS = 2 };

    // On the GUI thread, like everything here but Entry(). `owner` is the
    // panel's event handler and `ownerId` its window id, taken on the GUI
    // thread so that the worker never asks the window for them.
    LoaderThread(wxEvtHandler* owner, int ownerId);

    // Which progress to post: none for a null control. The controls
    // themselves are the panel's business.
    void SetControls(wxGauge* gauge, wxStaticText* status);
    void SetSong(SongRecord* song);

    // Asks the load to stop: the request or download under way is broken off
    // at once, and the thread ends with EVT_LOADER_CANCELLED.
    // Any thread.
    void Cancel();

    bool IsCreated() const { return m_created; }

protected:
    ExitCode Entry() override;

private:
    class SongBody;

    int Load();
    int Download();
    // Posts an end event (a failure with its reason); returns 1 for a
    // finished load.
    int End(const wxEventType& type, const wxString& reason = wxString());
    int Failed(const TransferResult& outcome);
    void Post(const wxEventType& type, const wxString& reason = wxString());
    void ShowGauge(int percent);
    void ShowStatus(const wxString& text);

    std::atomic<bool> m_cancel{false};
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_status = nullptr;
    SongRecord* m_song = nullptr;

    wxEvtHandler* m_owner;
    int m_ownerId;

    HttpSession m_session;
    bool m_created;
    int m_shownPercent = -1;
    wxString m_shownStatus;
};
