// The one check for "is my window still there after a nested event loop".
#include "GuiTestSupport.h"
#include "gui/NestedLoop.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>

TEST(SurvivesNestedLoop, TellsWhetherTheWindowOutlivedTheStep)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "nested loop");
    auto* panel = new wxPanel(frame);
    bool ran = false;
    EXPECT_TRUE(SurvivesNestedLoop(panel, [&] {
        RunEventLoopFor(20);
        ran = true;
    }));
    EXPECT_TRUE(ran);
    // The window goes while the loop turns, as when the user closes it.
    EXPECT_FALSE(SurvivesNestedLoop(panel, [&] { DestroyAndWait(frame); }));
}
