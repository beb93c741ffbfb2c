/*
 * Checks the About box in two ways: built but never shown, to read its labels and measure its
 * controls, and run modally, to see how it closes. Each test makes its own frame and panel as the
 * box's parent and keeps the box in an inner block, so that it is gone before the frame is
 * destroyed. The closing tests go through one helper, which takes the action to perform and hands
 * back ShowModal's result for comparison with wxID_CANCEL.
 */
#include "GuiTestSupport.h"
#include "TabOrder.h"
#include "gui/AboutDlg.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

namespace {

// Shows the box modally over a frame's panel, lets `close` act on it once it
// is up, and returns what ShowModal returned.
int ShowAndClose(const std::function<void(AboutDlg&)>& close)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(600, 410));
    auto* panel = new wxPanel(frame);
    frame->Show();
    int result = 0;
    {
        AllowRealModalDialogs realDialogs;
        AboutDlg dialog(panel);
        // Queued before ShowModal because that call blocks until the box closes; its event loop
        // then runs the callback. Capturing by reference works since both objects outlive the
        // loop.
        dialog.CallAfter([&] { close(dialog); });
        result = dialog.ShowModal();
    }
    // The box lives on the stack and a wxWidgets parent deletes its children, so the frame may go
    // only after the block above has ended.
    DestroyAndWait(frame);
    return result;
}

}  // namespace

TEST(AboutDlg, ShowsNameVersionAndTheLibrariesReallyLinked)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner");
    {
        AboutDlg dialog(new wxPanel(frame));
        EXPECT_EQ(dialog.GetTitle(), "A propos de wxSonvyr-Player...");
        auto texts = ChildrenOfKind<wxStaticText>(&dialog);
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0]->GetLabel(), "wxSonvyr-Player (v1.0)");
        EXPECT_EQ(texts[0]->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

        // One ampersand on screen, and the versions of what is really linked.
        const wxString shown = texts[2]->GetLabelText();
        // A label writes a literal ampersand as "&&"; GetLabelText gives the text without mnemonic
        // markers, so that pair counts as one here.
        EXPECT_EQ(shown.Freq('&'), 1u) << shown;
        EXPECT_TRUE(shown.StartsWith(wxString(L"Créé avec wxWidgets 3.2"))) << shown;
        EXPECT_TRUE(shown.Contains(" & libmpg123 1.")) << shown;
        SDL_version sdl{};
        // Asks the library loaded at run time, whereas the SDL_VERSION macro would give the
        // headers' version.
        SDL_GetVersion(&sdl);
        EXPECT_TRUE(shown.EndsWith(wxString::Format(", SDL %d.%d.%d", sdl.major, sdl.minor, sdl.patch))) << shown;
    }
    DestroyAndWait(frame);
}

TEST(AboutDlg, EveryTextFitsItsControl)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner");
    {
        AboutDlg dialog(new wxPanel(frame));
        auto controls = ChildrenOfKind<wxStaticText>(&dialog);
        std::vector<wxControl*> windows(controls.begin(), controls.end());
        windows.push_back(static_cast<wxControl*>(dialog.FindWindow(wxID_CANCEL)));
        for (wxControl* window : windows) {
            const wxString text = window->GetLabelText();
            const wxSize extent = window->GetTextExtent(text);  // one line, in the control's own font
            const wxSize room = window->GetClientSize();
            EXPECT_LE(extent.x, room.x) << text;
            EXPECT_LE(extent.y, room.y) << text;
            // GetRect is relative to the control's parent, so this comparison relies on the
            // controls being direct children of the box.
            EXPECT_TRUE(dialog.GetClientRect().Contains(window->GetRect())) << text << " lies outside the box";
        }
    }
    DestroyAndWait(frame);
}

TEST(AboutDlg, EscapeAndFermerCloseIt)
{
    EXPECT_EQ(ShowAndClose([](AboutDlg& dialog) { PressEscape(&dialog); }), wxID_CANCEL);
    EXPECT_EQ(ShowAndClose([](AboutDlg& dialog) { Click(dialog.FindWindow(wxID_CANCEL)); }), wxID_CANCEL);
    // "Fermer" is there for the keyboard too.
    EXPECT_EQ(ShowAndClose([](AboutDlg& dialog) {
                  auto* close = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
                  ASSERT_NE(close, nullptr);
                  EXPECT_EQ(close->GetLabel(), "Fermer");
                  ExpectReachableWithTab(&dialog, {close});
                  Click(close);
              }),
              wxID_CANCEL);
}
