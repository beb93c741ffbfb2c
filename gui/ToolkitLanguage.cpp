#include "gui/ToolkitLanguage.h"

#include <gtk/gtk.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// GTK labels its stock items ("gtk-cancel", "gtk-save"...) from its own
// catalogue, which is missing on some systems. The toolkit turns any button
// whose text is a stock label into such an item, so "Annuler" itself could
// show as "Cancel": the toolkit's catalogue labels GTK's stock items, the
// same on every system. Both catalogues call the button of an information
// box something else ("Accepter", "Valider"); every French desktop says
// "OK".
gchar* StockLabelInFrench(const gchar* label, gpointer)
{
    static std::map<std::string, std::string> labels{{"_OK", "_OK"}};  // GTK keeps the pointers it is given
    auto known = labels.find(label);
    if (known == labels.end()) {
        wxString text = wxString::FromUTF8(label);
        text.Replace("_", "&");  // GTK's mnemonic mark to the toolkit's, and back
        wxString french = wxGetTranslation(text);
        french.Replace("&", "_");
        known = labels.emplace(label, french.utf8_string()).first;
    }
    return const_cast<gchar*>(known->second.c_str());  // GTK neither changes nor frees it
}

void LabelGtkStockItemsInFrench()
{
    GtkStockItem item;
    gtk_stock_lookup("gtk-ok", &item);  // GTK sets up its stock items on first use
    gtk_stock_set_translate_func("gtk30", StockLabelInFrench, nullptr, nullptr);
}

// GTK labels the standard buttons of a message box from its own catalogue
// too ("Yes", "No"...), unless the box names them: every message box, the
// program's and the toolkit's, names its buttons by their stock items,
// which GTK then labels as above, in French.
class MessageBoxButtonsInFrench : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            box->SetYesNoCancelLabels(wxID_YES, wxID_NO, wxID_CANCEL);
            box->SetOKCancelLabels(wxID_OK, wxID_CANCEL);
        }
        return wxID_NONE;  // the box shows as usual
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

bool SpeakFrenchInGtk()
{
    // gettext reads no catalogue in the C locale, and LANGUAGE only outside
    // it: the messages alone take a locale, C.UTF-8, which every glibc system
    // has (a French one where it has not), and LANGUAGE names French.
    // Character classes, numbers and the rest stay in the C locale.
    setenv("LANGUAGE", "fr", 1);
    const bool set = std::setlocale(LC_MESSAGES, "C.UTF-8") || std::setlocale(LC_MESSAGES, "fr_FR.UTF-8");
    // The C library's own messages (strerror) would come out in French with
    // '?' for every accent, since the C locale's characters are ASCII: they
    // keep their English by finding no catalogue.
    bindtextdomain("libc", "/nonexistent");
    return set;
}

bool UseFrenchToolkitTexts()
{
    // French whatever the user's own language: the program is French only.
    auto* translations = new wxTranslations;
    translations->SetLoader(new wxFileTranslationsLoader);  // the system's catalogues, /usr/share/locale
    // By its code: naming the language by its number would build the
    // toolkit's whole table of languages first.
    translations->SetLanguage("fr");
    const bool found = translations->AddStdCatalog();
    wxTranslations::Set(translations);  // owns it from here on
    LabelGtkStockItemsInFrench();
    static MessageBoxButtonsInFrench messageBoxes;
    messageBoxes.Register();
    return found;
}
