#include "gui/ToolkitLanguage.h"

#include <gtk/gtk.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include <map>
#include <string>

namespace {

// GTK labels its stock items ("gtk-cancel", "gtk-save"...) from its own
// catalogue, which the C locale keeps English. The toolkit turns any button
// whose text is a stock label into such an item, so with its French
// catalogue "Annuler" itself would show as "Cancel": the toolkit's
// catalogue labels GTK's stock items too.
gchar* StockLabelInFrench(const gchar* label, gpointer)
{
    static std::map<std::string, std::string> labels;  // GTK keeps the pointers it is given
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

bool UseFrenchToolkitTexts()
{
    // French whatever the user's own language: the program is French only.
    auto* translations = new wxTranslations;
    translations->SetLoader(new wxFileTranslationsLoader);  // the system's catalogues, /usr/share/locale
    translations->SetLanguage(wxLANGUAGE_FRENCH);
    const bool found = translations->AddStdCatalog();
    wxTranslations::Set(translations);  // owns it from here on
    LabelGtkStockItemsInFrench();
    static MessageBoxButtonsInFrench messageBoxes;
    messageBoxes.Register();
    return found;
}
