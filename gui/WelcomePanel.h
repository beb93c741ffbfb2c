#pragma once
#include "gui/PagePanel.h"

// First page: the welcome text and the instructions for use, read from
// "WelcomeU.txt" and "NoticeU.txt" in the working directory, else in the data
// folder installed with the program.
//
// The page starts empty: its two multi-line text boxes are the dearest
// controls of the window to make, and the program starts on another page.
// The window fills it once it is on the screen, or when the page is first
// shown, whichever comes first.
class WelcomePanel : public PagePanel
{
public:
    explicit WelcomePanel(wxWindow* parent);

    // Makes the text boxes and reads their texts, the first time only.
    void ShowTexts();
};
