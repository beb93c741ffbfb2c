#include "gui/ToolkitLanguage.h"

#include <wx/translation.h>

bool UseFrenchToolkitTexts()
{
    // French whatever the user's own language: the program is French only.
    auto* translations = new wxTranslations;
    translations->SetLoader(new wxFileTranslationsLoader);  // the system's catalogues, /usr/share/locale
    translations->SetLanguage(wxLANGUAGE_FRENCH);
    const bool found = translations->AddStdCatalog();
    wxTranslations::Set(translations);  // owns it from here on
    return found;
}
