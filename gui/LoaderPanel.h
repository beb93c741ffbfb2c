#pragma once
#include <wx/panel.h>

class LoaderThread;
class wxButton;
class wxGauge;
class wxStaticBox;
class wxStaticText;
class wxThreadEvent;
class wxTimer;
class wxTimerEvent;
struct SongRecord;

// A panel of the search page that runs one load at a time and shows it:
// title, progress gauge, status line and an "Annuler" button. The loader
// events of its thread rise from it to its parent, all but EVT_LOADER_FOUND.
class LoaderPanel : public wxPanel
{
public:
    LoaderPanel(wxWindow* parent, wxWindowID id, const wxString& label);
    // Stops a load still under way and waits for its thread; its end event
    // never comes.
    ~LoaderPanel() override;

    // Starts loading `song`, or with null forgets the last record. Refused
    // (false) while a load runs, or for a record while the last one is still
    // held.
    bool Load(SongRecord* song);
    bool IsBusy() const { return m_thread != nullptr; }
    SongRecord* GetSong() const { return m_song; }

    // Tells this loader's controls apart from the other's for screen
    // readers: "Annuler le chargement N", "Progression du chargement N".
    void SetNumber(int number);

    wxStaticText* GetTitleLine() const { return m_title; }
    wxStaticText* GetStatusLine() const { return m_status; }
    wxGauge* GetGauge() const { return m_gauge; }
    wxButton* GetCancelButton() const { return m_cancelButton; }

private:
    void OnTimer(wxTimerEvent& event);
    void OnFound(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnFinished(wxCommandEvent& event);
    void OnFailed(wxCommandEvent& event);
    void OnCancelled(wxCommandEvent& event);
    void OnProgress(wxThreadEvent& event);
    void EndLoad(wxCommandEvent& event);

    LoaderThread* m_thread;
    SongRecord* m_song;
    wxStaticBox* m_box;
    wxStaticText* m_title;
    wxStaticText* m_status;
    wxButton* m_cancelButton;
    wxGauge* m_gauge;
    wxTimer* m_timer;
    long m_timerId;
    // Counts the loads started, so that an answer to the cancel question
    // reaches only the load it was asked about.
    unsigned m_loadCount;

    wxDECLARE_EVENT_TABLE();
};
