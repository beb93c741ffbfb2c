#include "gui/PlayerApp.h"

#include "gui/MainFrame.h"
#include "model/SongRecord.h"
#include "net/HttpSession.h"

bool PlayerApp::OnInit()
{
    // The base OnInit would parse the command line; the program reads none.
    // Before any thread makes a request.
    StartHttp();
    (new MainFrame())->Show();
    return true;
}

int PlayerApp::OnExit()
{
    // From here on the list releases what is left in it.
    g_songList.DeleteContents(true);
    return wxApp::OnExit();
}
