#include "gui/AccessibleName.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

GtkWidget* Widget(wxWindow* window)
{
    return GTK_WIDGET(window->GetHandle());
}

void CopyToolTip(GObject* object, GParamSpec*, gpointer)
{
    GtkWidget* widget = GTK_WIDGET(object);
    gchar* tip = gtk_widget_get_tooltip_text(widget);
    atk_object_set_name(gtk_widget_get_accessible(widget), tip ? tip : "");
    g_free(tip);
}

}  // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    atk_object_set_name(gtk_widget_get_accessible(Widget(window)), name.utf8_str());
}

wxString GetAccessibleName(wxWindow* window)
{
    const gchar* name = atk_object_get_name(gtk_widget_get_accessible(Widget(window)));
    return name ? wxString::FromUTF8(name) : wxString();
}

void NameAfterToolTip(wxWindow* window)
{
    GtkWidget* widget = Widget(window);
    CopyToolTip(G_OBJECT(widget), nullptr, nullptr);
    // The handler goes with the widget.
    g_signal_connect(widget, "notify::tooltip-text", G_CALLBACK(CopyToolTip), nullptr);
}
