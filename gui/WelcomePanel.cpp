#include "gui/WelcomePanel.h"

#include "desktop/DataFolder.h"
#include "gui/AccessibleName.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

namespace {

wxTextCtrl* AddTextBox(wxWindow* page, wxStaticBoxSizer* box)
{
    auto* text = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    box->Add(text, 1, wxEXPAND | wxALL, 5);
    return text;
}

// The working directory first, then the data folder installed with the
// program; when neither holds the file, the toolkit says it is missing.
wxString WelcomeFile(const char* name)
{
    const std::string path = FindDataFile(name, {DataFolder()});
    return path.empty() ? wxString(name) : wxString::FromUTF8(path);
}

}  // namespace

WelcomePanel::WelcomePanel(wxWindow* parent) : PagePanel(parent, "Bienvenue") {}

void WelcomePanel::ShowTexts()
{
    if (GetSizer())  // made already
        return;
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);
    auto* welcomeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Bienvenue ! ");
    wxTextCtrl* welcome = AddTextBox(this, welcomeBox);
    auto* noticeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Mode d'emploi :");
    wxTextCtrl* notice = AddTextBox(this, noticeBox);
    pageSizer->Add(welcomeBox, 1, wxEXPAND | wxALL, 5);
    pageSizer->Add(noticeBox, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(pageSizer);
    SetAccessibleName(welcome, "Texte de bienvenue");
    TieLabel(welcomeBox->GetStaticBox(), {welcome});
    SetAccessibleName(notice, "Mode d'emploi");
    TieLabel(noticeBox->GetStaticBox(), {notice});

    // A missing file leaves its box empty; the toolkit logs why.
    welcome->LoadFile(WelcomeFile("WelcomeU.txt"));
    notice->LoadFile(WelcomeFile("NoticeU.txt"));
    Layout();  // the page has its size already
}
