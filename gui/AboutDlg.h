#pragma once
#include <wx/dialog.h>

// The about box: picture, name and version, copyright and the libraries the
// program is built with. Shown modally by the listening page.
class AboutDlg : public wxDialog
{
public:
    explicit AboutDlg(wxWindow* parent);
    ~AboutDlg() override;
};

// "Créé avec <toolkit> && <sound library>", naming what is really linked.
wxString AboutLibrariesLine();
