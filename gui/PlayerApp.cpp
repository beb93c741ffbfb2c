#include "gui/PlayerApp.h"

#include "gui/MainFrame.h"
#include "gui/ToolkitLanguage.h"
#include "model/SongRecord.h"

#include <wx/socket.h>

void PlayerApp::PrepareToolkit()
{
    // Sockets are used from worker threads, which needs this on the main one.
    wxSocketBase::Initialize();
    UseFrenchToolkitTexts();
}

bool PlayerApp::OnInit()
{
    // The base OnInit would parse the command line; the program reads none.
    PrepareToolkit();
    (new MainFrame())->Show();
    return true;
}

int PlayerApp::OnExit()
{
    // From here on the list releases what is left in it.
    g_songList.DeleteContents(true);
    return wxApp::OnExit();
}
