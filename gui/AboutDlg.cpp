#include "gui/AboutDlg.h"

#include "resources/about.xpm"
#include "sound/EngineVersion.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

wxSize AtLeast(wxSize size, const wxSize& minimum)
{
    size.IncTo(minimum);
    return size;
}

// A centred line of text, 240 x 25 as drawn for the box, wider or taller
// when this platform's font needs it: a fixed box would wrap the line and
// cut it in half.
wxStaticText* AddCentredText(wxWindow* parent, wxSizer* column, const wxString& text, const wxFont* font = nullptr)
{
    auto* line = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    if (font)
        line->SetFont(*font);
    line->SetMinSize(AtLeast(line->GetBestSize(), wxSize(240, 25)));
    column->Add(line, 0, wxEXPAND);
    return line;
}

}  // namespace

wxString AboutLibrariesLine()
{
    // The doubled ampersand shows as one: a single one would be a mnemonic.
    return wxString::Format(L"Créé avec %s && %s", wxGetLibraryVersionInfo().GetVersionString(),
                            wxString::FromUTF8(sound::EngineVersion()));
}

AboutDlg::AboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, wxEmptyString)
{
    SetTitle("A propos de wxSonvyr-Player...");

    // The layout the box was drawn for (picture at 10,15; texts at x 100,
    // y 20, 55 and 85; line at y 120; button at the bottom right; 350 x 165),
    // kept by sizers so that it grows where the texts need more room.
    auto* texts = new wxBoxSizer(wxVERTICAL);
    wxFont titleFont = GetFont();
    titleFont.SetPointSize(titleFont.GetPointSize() + 2);
    titleFont.SetWeight(wxFONTWEIGHT_BOLD);
    AddCentredText(this, texts, "wxSonvyr-Player (v1.0)", &titleFont);
    texts->AddSpacer(10);
    AddCentredText(this, texts, L"Copyright © 2026 les développeurs de wxSonvyr Player");
    texts->AddSpacer(5);
    AddCentredText(this, texts, AboutLibrariesLine());

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(about_xpm), wxDefaultPosition, wxSize(80, 80), 0), 0,
             wxLEFT | wxTOP, 10);
    top->Add(texts, 1, wxLEFT | wxRIGHT | wxTOP, 10);

    auto* close = new wxButton(this, wxID_CANCEL, "Fermer");
    close->SetMinSize(AtLeast(close->GetBestSize(), wxSize(75, 25)));

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(top, 0, wxEXPAND | wxTOP, 5);
    page->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxSize(330, 2), wxLI_HORIZONTAL), 0,
              wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    page->Add(close, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizer(page);

    SetClientSize(AtLeast(page->GetMinSize(), wxSize(350, 165)));
    SetMinClientSize(GetClientSize());
    Layout();
    Centre(wxBOTH);
}

AboutDlg::~AboutDlg() = default;
