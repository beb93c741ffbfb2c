/*
 * Builds the search page purely from its base class, passing "Recherche".
 */
#include "search/SearchPanel.h"

SearchPanel::SearchPanel(wxWindow* parent) : PagePanel(parent, "Recherche")
{
}
