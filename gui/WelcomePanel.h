#pragma once
#include "gui/PagePanel.h"

// First page: the welcome text and the instructions for use, read at start-up
// from "WelcomeU.txt" and "NoticeU.txt" in the working directory, else in the
// data folder installed with the program.
class WelcomePanel : public PagePanel
{
public:
    explicit WelcomePanel(wxWindow* parent);
};
