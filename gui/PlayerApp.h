#pragma once
#include <wx/app.h>

#include <memory>

class BundledService;

class PlayerApp : public wxApp
{
public:
    PlayerApp();
    ~PlayerApp() override;

    bool OnInit() override;
    int OnExit() override;

protected:
    // What the program sets up in the toolkit: once its window is drawn.
    static void PrepareToolkit();

private:
    // The catalogue service started for the program, if it had to be.
    std::unique_ptr<BundledService> m_catalogue;
};
