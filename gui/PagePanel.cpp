/*
 * Builds a borderless panel with Tab traversal that keeps its title.
 */
#include "gui/PagePanel.h"

PagePanel::PagePanel(wxWindow* parent, const wxString& title)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      m_pageTitle(title)
{
}

PagePanel::~PagePanel() = default;
