#pragma once
#include <wx/panel.h>

// A page of the main window's notebook; its title names the tab and the window.
class PagePanel : public wxPanel
{
public:
    PagePanel(wxWindow* parent, const wxString& title);
    ~PagePanel() override;

    wxString GetPageTitle() const { return m_pageTitle; }

private:
    const wxString m_pageTitle;
};
