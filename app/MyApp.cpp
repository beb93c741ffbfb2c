#include "app/MyApp.h"

#include "app/MainFrame.h"
#include "loading/SongRecord.h"

#include <wx/socket.h>

bool MyApp::OnInit()
{
    // The base OnInit would parse the command line; the program reads none.
    // Sockets are used from worker threads, which needs this on the main one.
    wxSocketBase::Initialize();
    (new MainFrame())->Show();
    return true;
}

int MyApp::OnExit()
{
    // From here on the list releases what is left in it.
    g_songList.DeleteContents(true);
    return wxApp::OnExit();
}
