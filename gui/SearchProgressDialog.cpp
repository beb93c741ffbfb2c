#include "gui/SearchProgressDialog.h"

#include "catalogue/ServiceHost.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

wxBEGIN_EVENT_TABLE(SearchProgressDialog, wxDialog)
    EVT_BUTTON(wxID_CANCEL, SearchProgressDialog::OnCancel)
wxEND_EVENT_TABLE()

SearchProgressDialog::SearchProgressDialog(wxWindow* parent, std::function<void()> onCancel)
    : wxDialog(parent, wxID_ANY, "Recherche", wxDefaultPosition, wxDefaultSize, wxCAPTION, "dialog"),
      m_parentWindow(parent), m_keywordsText(nullptr), m_gauge(nullptr), m_timerId(0),
      m_onCancel(std::move(onCancel)), m_timer(nullptr)
{
    // Disabled, the parent's controls let go of the focus for good.
    m_focusBefore = FindFocus();
    if (m_parentWindow)
        m_parentWindow->Disable();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The host as the program reaches it (with "www." only if that is part
    // of it), without its scheme.
    sizer->Add(new wxStaticText(this, wxID_ANY, "Recherche en cours sur " + ServiceHostName() + " de :",
                                wxDefaultPosition, wxDefaultSize, 0, "staticText"),
               0, wxEXPAND | wxALL, 5);
    m_keywordsText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_CENTRE | wxST_NO_AUTORESIZE, "staticText");
    sizer->Add(m_keywordsText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 20), wxGA_HORIZONTAL,
                          wxDefaultValidator, "gauge");
    sizer->Add(m_gauge, 0, wxEXPAND | wxALL, 5);
    sizer->Add(1, 1, 0, 0, 0);
    sizer->Add(new wxButton(this, wxID_CANCEL, "Annuler", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button"),
               0, wxALIGN_CENTER | wxALL, 5);
    SetSizerAndFit(sizer);
    CentreOnParent(wxBOTH);
    Show(true);

    m_timerId = wxNewId();
    m_timer = new wxTimer(this, m_timerId);
    Connect(m_timerId, wxEVT_TIMER, wxTimerEventHandler(SearchProgressDialog::OnTimer));
}

SearchProgressDialog::~SearchProgressDialog()
{
    EnableParent();
    delete m_timer;
}

void SearchProgressDialog::EnableParent()
{
    if (!m_parentWindow || m_parentWindow->IsEnabled())
        return;
    m_parentWindow->Enable();
    if (m_focusBefore && m_focusBefore->IsEnabled())
        m_focusBefore->SetFocus();
}

void SearchProgressDialog::SetKeywords(const wxString& text)
{
    m_keywordsText->SetLabelText(text);  // as typed: an "&" is no mnemonic here
    // The line does not size itself to its text: forget the size it had
    // empty, then widen the window so that long keywords show in full.
    m_keywordsText->InvalidateBestSize();
    GetSizer()->SetSizeHints(this);
    CentreOnParent(wxBOTH);
}

void SearchProgressDialog::StartPulse()
{
    if (!m_timer->IsRunning())
        m_timer->Start(50);
}

bool SearchProgressDialog::Show(bool show)
{
    if (!show)
        EnableParent();
    return wxDialog::Show(show);
}

void SearchProgressDialog::OnCancel(wxCommandEvent&)
{
    Show(false);
    if (m_onCancel)
        m_onCancel();
}

void SearchProgressDialog::OnTimer(wxTimerEvent&)
{
    m_gauge->Pulse();
}
