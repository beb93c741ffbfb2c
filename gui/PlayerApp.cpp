#include "gui/PlayerApp.h"

#include "catalogue/ServiceHost.h"
#include "desktop/BundledService.h"
#include "desktop/DataFolder.h"
#include "desktop/SingleInstance.h"
#include "gui/BringForward.h"
#include "gui/FirstDrawing.h"
#include "gui/MainFrame.h"
#include "gui/ToolkitLanguage.h"
#include "library/LibraryPaths.h"
#include "session/Session.h"

#include <wx/weakref.h>

PlayerApp::PlayerApp()
{
    // Before the toolkit starts GTK, and while no other thread runs.
    SpeakFrenchInGtk();
}
PlayerApp::~PlayerApp() = default;

void PlayerApp::KeepInstance(std::unique_ptr<SingleInstance> instance)
{
    m_instance = std::move(instance);
}

void PlayerApp::PrepareToolkit()
{
    // After the window's first drawing: only the toolkit's own boxes and
    // dialogs speak its French, and none can open before then.
    UseFrenchToolkitTexts();
}

bool PlayerApp::OnInit()
{
    // The base OnInit would parse the command line; main has read it.
    // Out of the box, from the menu: with the default address and nothing
    // answering there, the catalogue that comes with the program serves it.
    if (const int port = BundledServicePort(ServiceHost().utf8_string(), SONVYR_DEFAULT_SERVICE_HOST))
        m_catalogue = std::make_unique<BundledService>(ProgramFolder() + "/sonvyr-service", port, BundledServiceLog());
    // The library's settings are read now (the window opens at its kept
    // size); its songs after the window's first drawing, on its own thread.
    std::string unavailable;
    std::map<std::string, std::string> kept;
    SessionOptions options;
    if (auto store = library::LibraryStore::Open(library::DefaultLibraryFolder(), &unavailable)) {
        kept = store->Settings();
        options.library = std::make_unique<library::Library>(std::move(store));
    }
    auto* frame = new MainFrame(std::make_unique<Session>(std::move(options)), kept);
    if (!unavailable.empty())
        frame->TellLibraryUnavailable(wxString::FromUTF8(unavailable));
    frame->Show();
    AfterFirstDrawing(frame, [frame] { frame->GetSession().Restore(); });
    if (m_instance) {
        // A later start brings this window forward; once it is closing, the
        // later start waits for the program to end and takes its place.
        m_instance->OnActivate([window = wxWeakRef<wxTopLevelWindow>(frame)](const std::string& startupId) {
            if (!window || window->IsBeingDeleted())
                return false;
            BringForward(*window, startupId);
            return true;
        });
    }
    // The toolkit's French serves its own boxes and dialogs, none of which
    // can open before the window is drawn, and reading its two thousand
    // messages would hold the drawing up. The window's buttons are labelled
    // by the program.
    AfterFirstDrawing(frame, &PrepareToolkit);
    return true;
}

int PlayerApp::OnExit()
{
    m_catalogue.reset();
    return wxApp::OnExit();
}
