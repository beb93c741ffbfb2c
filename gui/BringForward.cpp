#include "gui/BringForward.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

void BringForward(wxTopLevelWindow& window, const std::string& startupId)
{
    window.Show();
    window.Iconize(false);
    // Before the window is presented, as GTK asks: the id carries the time
    // of the user's request, which focus-stealing prevention weighs.
    if (!startupId.empty())
        gtk_window_set_startup_id(GTK_WINDOW(window.GetHandle()), startupId.c_str());
    window.Raise();  // gtk_window_present under GTK
}
