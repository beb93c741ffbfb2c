#include "gui/LoaderPanel.h"

#include "gui/AccessibleName.h"
#include "loading/LoadQueue.h"
#include "loading/LoaderStatus.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(LoaderPanel, wxPanel)
    EVT_BUTTON(wxID_CANCEL, LoaderPanel::OnCancel)
wxEND_EVENT_TABLE()

LoaderPanel::LoaderPanel(wxWindow* parent, wxWindowID id, const wxString& label, LoadQueue& queue)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_queue(queue), m_box(nullptr), m_title(nullptr), m_status(nullptr), m_cancelButton(nullptr),
      m_gauge(nullptr), m_timer(nullptr), m_timerId(wxNewId())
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
    // Room for the widest thing the loader may say: the window is never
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
    m_timer->Stop();
    delete m_timer;
}

void LoaderPanel::ShowStarted(SongId song, const wxString& title)
{
    m_song = song;
    m_songTitle = title;
    m_title->SetLabelText(title);
    m_title->SetToolTip(title);
    m_cancelButton->Enable();
    m_gauge->SetValue(0);
    m_timer->Start(100, wxTIMER_CONTINUOUS);
}

void LoaderPanel::ShowFound()
{
    // From now on the download's progress sets the gauge.
    m_timer->Stop();
}

void LoaderPanel::ShowProgress(int percent)
{
    m_gauge->SetValue(percent);
}

void LoaderPanel::ShowStatus(const wxString& text)
{
    m_status->SetLabelText(text);
}

void LoaderPanel::ShowEnded()
{
    m_song = 0;
    m_songTitle.clear();
    // Disabled, the button would take the keyboard with it, to nowhere (GTK
    // leaves its window without a focus). Asked of GTK, which knows the
    // window's focus while another window is active (the cancel question).
    const bool hadFocus = gtk_widget_is_focus(GTK_WIDGET(m_cancelButton->GetHandle()));
    m_cancelButton->Disable();
    if (hadFocus && m_focusAfterEnd)
        m_focusAfterEnd->SetFocus();
    m_timer->Stop();
    m_status->SetLabel(wxEmptyString);
    m_gauge->SetValue(0);
    m_title->SetLabel(wxEmptyString);
    m_title->UnsetToolTip();
}

void LoaderPanel::OnTimer(wxTimerEvent&)
{
    if (!m_song)
        m_timer->Stop();
    m_gauge->Pulse();
}

void LoaderPanel::OnCancel(wxCommandEvent&)
{
    AskToCancel();
}

void LoaderPanel::AskToCancel()
{
    if (!m_song)
        return;
    // The load holds still while the question is open. It may end meanwhile
    // (and another start): the answer is about this one only, by its id.
    const SongId song = m_song;
    m_queue.Pause(song);
    const int answer = wxMessageBox(L"Arrêter la récupération du fichier :\n" + m_songTitle + L" ?", L"Annuler",
                                    wxYES_NO | wxICON_QUESTION);
    m_queue.Resume(song);
    // The box gone, the keyboard is on the button again: GTK keeps it there
    // for the window meanwhile. A "yes" ends the load when the queue tells
    // it, and ShowEnded hands the keyboard on.
    if (answer == wxYES)
        m_queue.Cancel(song);
}
