#pragma once
// A question box, a modal dialog or a page fetch that keeps the GUI alive
// runs a nested event loop: anything may happen before it returns, the
// destruction of the window that started it included. This is the one place
// that asks whether that window is still there.
#include <wx/weakref.h>
#include <wx/window.h>

#include <utility>

// Runs `step` and tells whether `window` still exists after it. Code that
// follows a nested event loop touches its window only when this is true.
template <typename Step>
bool SurvivesNestedLoop(wxWindow* window, Step&& step)
{
    const wxWeakRef<wxWindow> watched(window);
    std::forward<Step>(step)();
    return watched.get() != nullptr;
}
