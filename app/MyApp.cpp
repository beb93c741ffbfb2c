#include "app/MyApp.h"

#include "app/MainFrame.h"
#include "loading/SongRecord.h"
#include "net/HttpSession.h"

bool MyApp::OnInit()
{
    // The base OnInit would parse the command line; the program reads none.
    // Before any thread makes a request.
    StartHttp();
    (new MainFrame())->Show();
    return true;
}

int MyApp::OnExit()
{
    // From here on the list releases what is left in it.
    g_songList.DeleteContents(true);
    return wxApp::OnExit();
}
