#include "gui/AccessibleName.h"

#include <gtk/gtk.h>
#include <wx/dataview.h>
#include <wx/statbox.h>
#include <wx/window.h>

namespace {

// The widget that takes the focus: the list or text view inside a scrolled
// frame, else the window's own widget.
GtkWidget* FocusWidget(wxWindow* window)
{
    if (auto* view = dynamic_cast<wxDataViewCtrl*>(window))
        return view->GtkGetTreeView();
    return window->GetConnectWidget();
}

AtkObject* Accessible(wxWindow* window)
{
    return gtk_widget_get_accessible(FocusWidget(window));
}

// A static box's title is a label widget of the frame; a static text is
// the label itself.
GtkWidget* LabelWidget(wxWindow* label)
{
    GtkWidget* widget = GTK_WIDGET(label->GetHandle());
    if (dynamic_cast<wxStaticBox*>(label) && GTK_IS_FRAME(widget)) {
        if (GtkWidget* title = gtk_frame_get_label_widget(GTK_FRAME(widget)))
            return title;
    }
    return widget;
}

void CopyToolTip(GObject* object, GParamSpec*, gpointer)
{
    GtkWidget* widget = GTK_WIDGET(object);
    gchar* tip = gtk_widget_get_tooltip_text(widget);
    atk_object_set_name(gtk_widget_get_accessible(widget), tip ? tip : "");
    g_free(tip);
}

void CopyLabelText(GObject* object, GParamSpec*, gpointer control)
{
    const gchar* text = gtk_label_get_text(GTK_LABEL(object));
    atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(control)), text ? text : "");
}

}  // namespace

void SetAccessibleName(wxWindow* window, const wxString& name)
{
    atk_object_set_name(Accessible(window), name.utf8_str());
}

wxString GetAccessibleName(wxWindow* window)
{
    const gchar* name = atk_object_get_name(Accessible(window));
    return name ? wxString::FromUTF8(name) : wxString();
}

void NameAfterToolTip(wxWindow* window)
{
    GtkWidget* widget = FocusWidget(window);
    CopyToolTip(G_OBJECT(widget), nullptr, nullptr);
    // The handler goes with the widget.
    g_signal_connect(widget, "notify::tooltip-text", G_CALLBACK(CopyToolTip), nullptr);
}

void DescribeAfterLabel(wxWindow* control, wxWindow* label)
{
    GtkWidget* text = LabelWidget(label);
    GtkWidget* target = FocusWidget(control);
    CopyLabelText(G_OBJECT(text), nullptr, target);
    // Both are children of the same window and go together with it.
    g_signal_connect_object(text, "notify::label", G_CALLBACK(CopyLabelText), target, GConnectFlags(0));
}

wxString GetAccessibleDescription(wxWindow* window)
{
    const gchar* description = atk_object_get_description(Accessible(window));
    return description ? wxString::FromUTF8(description) : wxString();
}

void TieLabel(wxWindow* label, std::initializer_list<wxWindow*> controls)
{
    GtkWidget* text = LabelWidget(label);
    if (!GTK_IS_LABEL(text) || controls.size() == 0)
        return;
    // The toolkit ties a label to whatever control comes after it (a list's
    // scrolled frame, the first of a row of buttons); the label's mnemonic
    // widget is where GTK takes that from.
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), FocusWidget(*controls.begin()));
    AtkObject* labelObject = gtk_widget_get_accessible(text);
    for (wxWindow* control : controls) {
        AtkObject* controlObject = Accessible(control);
        atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, controlObject);
        atk_object_add_relationship(controlObject, ATK_RELATION_LABELLED_BY, labelObject);
    }
}

void KeepFrameOutOfFocus(wxWindow* list)
{
    GtkWidget* frame = GTK_WIDGET(list->GetHandle());
    if (frame != FocusWidget(list))
        gtk_widget_set_can_focus(frame, FALSE);
}
