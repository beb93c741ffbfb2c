/*
 * Presses Tab through the wxUIActionSimulator in a top-level window, records where the focus
 * lands, and compares that with the controls found by walking the window tree. The recording comes
 * first; a caller's own list and the walked controls are then both looked up in it. Windows are
 * compared by pointer, so the window and its children must stay alive for the whole check.
 */
#include "TabOrder.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/control.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <algorithm>

namespace {

wxString Describe(const wxWindow* window)
{
    return wxString(window->GetClassInfo()->GetClassName()) + " \"" + window->GetLabel() + "\" (" +
           window->GetName() + ")";
}

// Controls, not the panels that hold them nor the parts a control is made
// of (the generic list control's inner window); a notebook's pages are
// looked into.
void AddKeyboardControls(wxWindow* window, std::vector<wxWindow*>& controls)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen())
            continue;
        const bool control = dynamic_cast<wxControl*>(child) != nullptr;
        if (control && child->IsEnabled() && child->CanAcceptFocusFromKeyboard())
            controls.push_back(child);
        // A book control can be listed itself and is still searched, since its pages are its
        // children.
        if (!control || dynamic_cast<wxBookCtrlBase*>(child))
            AddKeyboardControls(child, controls);
    }
}

}  // namespace

std::vector<wxWindow*> TabCycle(wxTopLevelWindow* top)
{
    top->Raise();
    const auto focusInside = [top] {
        wxWindow* focus = wxWindow::FindFocus();
        return focus && wxGetTopLevelParent(focus) == top;
    };
    wxUIActionSimulator keyboard;
    // If raising the window brings no focus within 2000 ms, one Tab is tried before giving up; the
    // empty result is how the caller learns of it.
    if (!WaitFor(focusInside, 2000)) {
        keyboard.Char(WXK_TAB);
        if (!WaitFor(focusInside, 2000))
            return {};
    }
    std::vector<wxWindow*> cycle;
    // Stops at the first window already seen: A, B, C, A gives three entries. The limit of 100
    // ends a walk that never returns to a visited window.
    while (cycle.size() < 100) {
        wxWindow* focus = wxWindow::FindFocus();
        if (std::find(cycle.begin(), cycle.end(), focus) != cycle.end())
            break;
        cycle.push_back(focus);
        keyboard.Char(WXK_TAB);
        // The focus may move some time after the key press, and reading it too early would look
        // like a closed cycle. If it stays put for 1000 ms, the next pass finds the same window
        // again and stops.
        WaitFor([&] { return wxWindow::FindFocus() != focus; }, 1000);
    }
    return cycle;
}

std::vector<wxWindow*> KeyboardControls(wxWindow* top)
{
    std::vector<wxWindow*> controls;
    AddKeyboardControls(top, controls);
    return controls;
}

void ExpectReachableWithTab(wxTopLevelWindow* top, const std::vector<wxWindow*>& needed)
{
    const std::vector<wxWindow*> cycle = TabCycle(top);
    ASSERT_FALSE(cycle.empty()) << "the window never took the focus";
    const auto reached = [&](wxWindow* window) { return std::find(cycle.begin(), cycle.end(), window) != cycle.end(); };
    for (wxWindow* control : needed) {
        // Checked before Describe, which dereferences the window.
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(reached(control)) << Describe(control) << " cannot be reached with Tab";
    }
    for (wxWindow* control : KeyboardControls(top))
        EXPECT_TRUE(reached(control)) << Describe(control) << " cannot be reached with Tab";
}
