#include "gui/LoaderPanel.h"

#include "gui/AccessibleName.h"
#include "gui/NestedLoop.h"
#include "loading/LoaderEvents.h"
#include "loading/LoaderStatus.h"
#include "loading/LoaderThread.h"
#include "model/SongRecord.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(LoaderPanel, wxPanel)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FINISHED, LoaderPanel::OnFinished)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FAILED, LoaderPanel::OnFailed)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_CANCELLED, LoaderPanel::OnCancelled)
    EVT_BUTTON(wxID_CANCEL, LoaderPanel::OnCancel)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FOUND, LoaderPanel::OnFound)
    EVT_THREAD(wxID_ANY, LoaderPanel::OnProgress)
wxEND_EVENT_TABLE()

LoaderPanel::LoaderPanel(wxWindow* parent, wxWindowID id, const wxString& label)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_thread(nullptr), m_song(nullptr), m_box(nullptr), m_title(nullptr), m_status(nullptr),
      m_cancelButton(nullptr), m_gauge(nullptr), m_timer(nullptr), m_timerId(wxNewId()), m_loadCount(0)
{
    auto* boxSizer = new wxStaticBoxSizer(wxVERTICAL, this, label);
    m_box = boxSizer->GetStaticBox();

    // A title too long for the line ends in "…" (wrapped, its second line
    // would be cut off); its tooltip holds all of it.
    m_title = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "staticText");
    boxSizer->Add(m_title, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 15), wxGA_HORIZONTAL,
                          wxDefaultValidator, "gauge");
    m_gauge->SetValue(0);
    boxSizer->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_NO_AUTORESIZE, "staticText");
    // Room for the widest thing the thread may say: the window is never
    // made narrower than that, so no status is ever cut.
    int widest = 0;
    for (const wxString& status : WidestStatuses())
        widest = std::max(widest, m_status->GetTextExtent(status).x);
    m_status->SetMinSize(wxSize(widest, -1));
    row->Add(m_status, 1, 0, 0);
    m_cancelButton = new wxButton(this, wxID_CANCEL, "Annuler", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    m_cancelButton->Disable();
    row->Add(m_cancelButton, 0, wxEXPAND | wxLEFT, 5);
    boxSizer->Add(row, 0, wxEXPAND | wxALL, 5);

    SetSizer(boxSizer);

    m_timer = new wxTimer(this, m_timerId);
    Connect(m_timerId, wxEVT_TIMER, wxTimerEventHandler(LoaderPanel::OnTimer));
}

void LoaderPanel::SetNumber(int number)
{
    SetAccessibleName(m_cancelButton, wxString::Format("Annuler le chargement %d", number));
    SetAccessibleName(m_gauge, wxString::Format("Progression du chargement %d", number));
    // The box's title names the whole load; the title and status lines say
    // what the gauge shows.
    TieLabel(m_box, {m_gauge, m_cancelButton});
    TieLabel(m_title, {m_gauge});
    TieLabel(m_status, {m_gauge});
}

LoaderPanel::~LoaderPanel()
{
    if (m_thread) {
        // Break off the request or download at once, wake the thread if the
        // cancel question paused it, and wait for it: nothing of it may
        // outlive the panel or write into the record later.
        m_thread->Cancel();
        m_thread->Delete();
        // Delete() leaves a thread that has already returned unjoined (the
        // cancel often ends it at once): join it, or it is never released.
        m_thread->Wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_timer->Stop();
    delete m_timer;
}

bool LoaderPanel::Load(SongRecord* song)
{
    if (m_thread)
        return false;
    if (m_song && song)
        return false;
    m_song = song;
    if (song) {
        song->SetState(Loading);
        m_thread = new LoaderThread(GetEventHandler(), GetId());
        m_thread->SetControls(m_gauge, m_status);
        m_thread->SetSong(song);
        m_title->SetLabelText(song->title);
        m_title->SetToolTip(song->title);
        m_cancelButton->Enable();
        ++m_loadCount;
        if (!m_thread->IsCreated() || m_thread->Run() != wxTHREAD_NO_ERROR) {
            // No thread to be had: end this load as a failure, like any other.
            if (m_thread->IsCreated()) {
                m_thread->Delete();  // lets a created thread run to its end...
                m_thread->Wait();    // ...and joins it: Delete() does not
            }
            delete m_thread;
            m_thread = nullptr;
            wxCommandEvent failed(EVT_LOADER_FAILED, GetId());
            failed.SetString(L"chargement impossible");
            GetEventHandler()->AddPendingEvent(failed);
        }
        m_timer->Start(100, wxTIMER_CONTINUOUS);
    }
    return true;
}

void LoaderPanel::OnTimer(wxTimerEvent&)
{
    if (!m_thread)
        m_timer->Stop();
    m_gauge->Pulse();
}

void LoaderPanel::OnFound(wxCommandEvent&)
{
    // From now on the thread's progress sets the gauge.
    m_timer->Stop();
}

void LoaderPanel::OnProgress(wxThreadEvent& event)
{
    if (event.GetInt() == LoaderThread::LOADER_SHOW_GAUGE)
        m_gauge->SetValue(static_cast<int>(event.GetExtraLong()));
    else if (event.GetInt() == LoaderThread::LOADER_SHOW_STATUS)
        m_status->SetLabelText(event.GetString());
}

void LoaderPanel::OnCancel(wxCommandEvent&)
{
    if (!m_thread)
        return;
    LoaderThread* const thread = m_thread;
    const unsigned load = m_loadCount;
    {
        wxLogNull quiet;  // the thread may be between its last event and its end
        thread->Pause();
    }
    int answer = wxNO;
    const bool alive = SurvivesNestedLoop(this, [&] {
        answer = wxMessageBox(L"Arrêter la récupération du fichier :\n" + m_song->title + L" ?", L"Annuler",
                              wxYES_NO | wxICON_QUESTION);
    });
    // The load may have ended while the question was open (and another may
    // have started); the answer was about that one only.
    if (!alive || m_thread != thread || m_loadCount != load)
        return;
    {
        wxLogNull quiet;
        thread->Resume();
    }
    if (answer == wxYES)
        thread->Cancel();
}

void LoaderPanel::OnFinished(wxCommandEvent& event)
{
    EndLoad(event);
}

void LoaderPanel::OnFailed(wxCommandEvent& event)
{
    EndLoad(event);
}

void LoaderPanel::OnCancelled(wxCommandEvent& event)
{
    EndLoad(event);
}

void LoaderPanel::EndLoad(wxCommandEvent& event)
{
    if (m_thread) {
        // The end event is the thread's last act: it is about to return.
        m_thread->Wait();
        delete m_thread;
        m_thread = nullptr;
    }
    event.Skip();  // the search page, and for a finished load the main window, hear of it too
    m_cancelButton->Disable();
    m_timer->Stop();
    m_status->SetLabel(wxEmptyString);
    m_gauge->SetValue(0);
    m_title->SetLabel(wxEmptyString);
    m_title->UnsetToolTip();
}
