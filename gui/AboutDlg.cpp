#include "gui/AboutDlg.h"

#include "resources/about.xpm"
#include "sound/SoundLibraryVersion.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

wxStaticText* AddCentredText(wxWindow* parent, const wxString& text, int y)
{
    return new wxStaticText(parent, wxID_ANY, text, wxPoint(100, y), wxSize(240, 25),
                            wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
}

}  // namespace

wxString AboutLibrariesLine()
{
    // The doubled ampersand shows as one: a single one would be a mnemonic.
    return wxString::Format(L"Créé avec %s && %s", wxGetLibraryVersionInfo().GetVersionString(),
                            wxString::FromUTF8(sound::LibraryVersion()));
}

AboutDlg::AboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, wxEmptyString)
{
    SetClientSize(350, 165);
    Centre(wxBOTH);
    SetTitle("A propos de wxSonvyr-Player...");

    new wxStaticBitmap(this, wxID_ANY, wxBitmap(about_xpm), wxPoint(10, 15), wxSize(80, 80), 0);
    wxStaticText* name = AddCentredText(this, "wxSonvyr-Player (v1.0)", 20);
    wxFont font = name->GetFont();
    font.SetPointSize(font.GetPointSize() + 2);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    name->SetFont(font);
    AddCentredText(this, L"Copyright © 2026 les développeurs de wxSonvyr Player", 55);
    AddCentredText(this, AboutLibrariesLine(), 85);
    new wxStaticLine(this, wxID_ANY, wxPoint(10, 120), wxSize(330, 2), wxLI_HORIZONTAL);
    new wxButton(this, wxID_CANCEL, "Fermer", wxPoint(265, 130), wxSize(75, 25), 0);
}

AboutDlg::~AboutDlg() = default;
