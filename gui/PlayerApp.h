#pragma once
#include <wx/app.h>

class PlayerApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
};
