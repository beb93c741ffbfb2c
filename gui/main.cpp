// The program's entry: its own options answered without a display, then the
// claim to be the session's one copy (a later start hands over to the first
// and ends here, before GTK starts), then the toolkit.
#include "desktop/CommandLine.h"
#include "desktop/SingleInstance.h"
#include "gui/PlayerApp.h"

#include <cstdio>
#include <memory>

wxIMPLEMENT_APP_NO_MAIN(PlayerApp);

int main(int argc, char** argv)
{
    const CommandRequest request = ReadCommandLine(argc, argv);
    switch (request.action) {
    case CommandAction::kHelp:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case CommandAction::kVersion:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case CommandAction::kRefuse:
        std::fprintf(stderr, "%s\n%s", request.problem.c_str(), UsageText().c_str());
        return 2;
    case CommandAction::kRun:
        break;
    }

    // Made first: it sets GTK's language while no other thread runs, and the
    // bus connection has a thread of its own.
    auto* app = new PlayerApp();
    auto instance = std::make_unique<SingleInstance>();
    switch (instance->GetRole()) {
    case SingleInstance::Role::kSecond:
        delete app;
        return 0;
    case SingleInstance::Role::kUnanswered:
        delete app;
        std::fputs("wxsonvyr-player : le programme tourne déjà dans cette session mais ne répond pas.\n", stderr);
        return 1;
    case SingleInstance::Role::kFirst:
    case SingleInstance::Role::kAlone:
        break;
    }
    app->KeepInstance(std::move(instance));
    wxApp::SetInstance(app);  // the toolkit takes it over and deletes it
    return wxEntry(argc, argv);
}
