#pragma once
#include <wx/app.h>

class PlayerApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

protected:
    // What the program sets up in the toolkit before its first window.
    static void PrepareToolkit();
};
