#pragma once
#include "model/SongRecord.h"

#include <wx/panel.h>
#include <wx/weakref.h>

class LoadQueue;
class wxButton;
class wxGauge;
class wxStaticBox;
class wxStaticText;
class wxTimer;
class wxTimerEvent;

// A panel of the search page that shows what one loader of the load queue
// is doing: title, progress gauge, status line and an "Annuler" button,
// which asks before cancelling through the queue. It loads nothing itself.
class LoaderPanel : public wxPanel
{
public:
    // `queue` outlives the panel.
    LoaderPanel(wxWindow* parent, wxWindowID id, const wxString& label, LoadQueue& queue);
    ~LoaderPanel() override;

    // What its loader does, as the queue tells it (GUI thread).
    // The loader took `song`: the gauge pulses until the file is found.
    void ShowStarted(SongId song, const wxString& title);
    void ShowFound();
    void ShowProgress(int percent);
    void ShowStatus(const wxString& text);
    // The load ended, whichever way: the panel shows nothing.
    void ShowEnded();

    // What "Annuler" does: asks whether to stop the load under way, and
    // cancels it through the queue on "Oui". Nothing when the loader is idle.
    void AskToCancel();

    bool IsBusy() const { return m_song != 0; }
    SongId GetSong() const { return m_song; }
    const wxString& GetSongTitle() const { return m_songTitle; }

    // Tells this loader's controls apart from the other's for screen
    // readers: "Annuler le chargement N", "Progression du chargement N".
    void SetNumber(int number);
    // Where the keyboard goes when "Annuler" has it and is disabled (the
    // load ended): a neighbour on the page, which outlives the panel's loads.
    void SetFocusAfterEnd(wxWindow* neighbour) { m_focusAfterEnd = neighbour; }

    wxStaticText* GetTitleLine() const { return m_title; }
    wxStaticText* GetStatusLine() const { return m_status; }
    wxGauge* GetGauge() const { return m_gauge; }
    wxButton* GetCancelButton() const { return m_cancelButton; }

private:
    void OnTimer(wxTimerEvent& event);
    void OnCancel(wxCommandEvent& event);

    LoadQueue& m_queue;
    SongId m_song = 0;
    wxString m_songTitle;
    wxStaticBox* m_box;
    wxStaticText* m_title;
    wxStaticText* m_status;
    wxButton* m_cancelButton;
    wxGauge* m_gauge;
    wxTimer* m_timer;
    long m_timerId;
    wxWeakRef<wxWindow> m_focusAfterEnd;

    wxDECLARE_EVENT_TABLE();
};
