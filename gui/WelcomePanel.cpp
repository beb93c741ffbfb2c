#include "gui/WelcomePanel.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {

wxTextCtrl* AddTextBox(wxWindow* page, wxStaticBoxSizer* box)
{
    auto* text = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    box->Add(text, 1, wxEXPAND | wxALL, 5);
    return text;
}

}  // namespace

WelcomePanel::WelcomePanel(wxWindow* parent) : PagePanel(parent, "Bienvenue")
{
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);
    auto* welcomeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Bienvenue ! ");
    wxTextCtrl* welcome = AddTextBox(this, welcomeBox);
    auto* noticeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Mode d'emploi :");
    wxTextCtrl* notice = AddTextBox(this, noticeBox);
    pageSizer->Add(welcomeBox, 1, wxEXPAND | wxALL, 5);
    pageSizer->Add(noticeBox, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(pageSizer);

    // A missing file leaves its box empty; the toolkit logs why.
    welcome->LoadFile("WelcomeU.txt");
    notice->LoadFile("NoticeU.txt");
}
