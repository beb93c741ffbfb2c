#pragma once
#include <wx/app.h>

#include <memory>

class BundledService;
class SingleInstance;

class PlayerApp : public wxApp
{
public:
    PlayerApp();
    ~PlayerApp() override;

    // The program's claim to be the session's one copy: kept until the
    // program ends, and told to bring the main window forward when a later
    // start asks. Given before the toolkit starts.
    void KeepInstance(std::unique_ptr<SingleInstance> instance);

    bool OnInit() override;
    int OnExit() override;

protected:
    // What the program sets up in the toolkit: once its window is drawn.
    static void PrepareToolkit();

private:
    // Last to go: the name is held until the window and the catalogue are.
    std::unique_ptr<SingleInstance> m_instance;
    // The catalogue service started for the program, if it had to be.
    std::unique_ptr<BundledService> m_catalogue;
};
