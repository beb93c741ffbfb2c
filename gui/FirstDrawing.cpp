#include "gui/FirstDrawing.h"

#include <wx/window.h>

#include <memory>

void AfterFirstDrawing(wxWindow* window, std::function<void()> work)
{
    // The window being mapped is not enough: its first drawing waits for the
    // display server's answer, and an idle call made before would hold it up.
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    window->Bind(wxEVT_PAINT, [window, pending](wxPaintEvent& event) {
        event.Skip();  // the window draws as usual
        if (!*pending)
            return;  // a later drawing: the work was handed over already
        window->CallAfter(std::move(*pending));
        *pending = nullptr;
    });
}
