/*
 * Runs real loads from a session's queue against a scripted HTTP server and keeps a record of what
 * the first loader reports. Load puts an entry on the queue, and the queue's news comes back
 * through the LoadView overrides, which note it for loader 0 and hand it to the panel at the same
 * index. WaitForEnd watches both that record and the panel. The service host must point at the
 * server before a load is queued, and the window must go before the server does.
 */
#include "LoaderTestRig.h"

#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"
#include "session/Session.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>

LoaderTestFrame::LoaderTestFrame()
    : wxFrame(nullptr, wxID_ANY, "loader test", wxDefaultPosition, wxSize(500, 300)),
      m_session(std::make_unique<Session>())
{
    m_loads = m_session->ConnectLoads(*this);
    SetSizer(new wxBoxSizer(wxVERTICAL));
}

LoaderTestFrame::~LoaderTestFrame()
{
    // Cut the link first, so that tearing down the session cannot report to a frame that is
    // already being destroyed.
    m_loads.Disconnect();
    // The panels are child windows, deleted by the base class destructor after this body, so the
    // queue ends while they still exist.
    m_session.reset();
}

LoadQueue& LoaderTestFrame::Queue()
{
    return m_session->Queue();
}

void LoaderTestFrame::AddPanel(LoaderPanel* panel)
{
    // The order of these calls decides which loader a panel shows: the second panel added gets
    // loader 1.
    m_panels.push_back(panel);
    GetSizer()->Add(panel, 0, wxEXPAND);
    Layout();
}

LoaderPanel* LoaderTestFrame::Panel(int loader) const
{
    return loader < int(m_panels.size()) ? m_panels[loader] : nullptr;
}

void LoaderTestFrame::Note(int loader, const std::string& event)
{
    if (loader == 0)
        events.push_back(event);
}

void LoaderTestFrame::LoadStarted(int loader, SongId song, const wxString& title)
{
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowStarted(song, title);
}

void LoaderTestFrame::LoadFound(int loader, SongId)
{
    Note(loader, "found");
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowFound();
}

void LoaderTestFrame::LoadProgress(int loader, SongId, int percent)
{
    if (loader == 0)
        ++gaugeUpdates;
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowProgress(percent);
}

void LoaderTestFrame::LoadStatus(int loader, SongId, const wxString& text)
{
    if (loader == 0)
        statusTexts.push_back(text);
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowStatus(text);
}

void LoaderTestFrame::LoadFinished(int loader, SongId)
{
    Note(loader, "finished");
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowEnded();
}

void LoaderTestFrame::LoadFailed(int loader, SongId, const wxString&, const wxString& reason, const LoadOrder&)
{
    Note(loader, "failed");
    if (loader == 0)
        failureReason = reason;
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowEnded();
}

void LoaderTestFrame::LoadCancelled(int loader, SongId)
{
    Note(loader, "cancelled");
    if (LoaderPanel* panel = Panel(loader))
        panel->ShowEnded();
}

LoaderTestRig::LoaderTestRig()
{
    SetServiceHostForTesting(server.HostPort());
    frame = new LoaderTestFrame();
    panel = new LoaderPanel(frame, wxID_ANY, L"Chargement fichier (thread 1) : ", frame->Queue());
    frame->AddPanel(panel);
    frame->Show();
}

LoaderTestRig::~LoaderTestRig()
{
    // A test that destroys the window itself sets frame to null. Doing it here, in the body, ends
    // the loads while the server member is still alive.
    if (frame)
        DestroyAndWait(frame);
}

std::string LoaderTestRig::BaseUrl(const std::string& id) const
{
    return server.Url("/r/" + id + "/");
}

void LoaderTestRig::ServeEntry(const std::string& id, const std::string& title, const std::string& path,
                               const TestResponse& file)
{
    // For id "a" the link carries the server's address of /r/a/, so the playlist is at
    // /r/a/sounds/playlist.php and a path "files/a.mp3" at /r/a/files/a.mp3.
    server.Serve("/open/" + id, "<html><body><a href=\"javascript:openRadio('" + BaseUrl(id) +
                                    "?autoplay=')\">Ecouter</a></body></html>");
    // The "Intro" track comes first so that a loader taking the first entry instead of matching
    // the title would ask for the wrong file. The title goes in as it is, without XML escaping.
    server.Serve("/r/" + id + "/sounds/playlist.php",
                 "<playlist><track title=\"Intro\" path=\"files/intro.mp3\"/>\n<track title=\"" + title +
                     "\" path=\"" + path + "\"/></playlist>");
    // A path holding "://" gets no file here; the caller serves it if it should exist.
    if (path.find("://") == std::string::npos)
        server.Serve("/r/" + id + "/" + path, file);
}

SongId LoaderTestRig::Load(const wxString& id, const wxString& title)
{
    return frame->Queue().Enqueue(title, id);
}

SongRecord* LoaderTestRig::Loaded(SongId song) const
{
    return frame->Queue().Find(song);
}

bool LoaderTestRig::Ended() const
{
    // "found" is the one noted event that does not end a load, so {"found"} is still running and
    // {"found", "finished"} has ended.
    return !Events().empty() && Events().back() != "found";
}

void LoaderTestRig::ClearEvents()
{
    // Needed between two loads: the end left by the first would make Ended true before the second
    // has ended.
    frame->events.clear();
    frame->statusTexts.clear();
    frame->failureReason.clear();
    frame->gaugeUpdates = 0;
}

bool LoaderTestRig::WaitForEnd(int ms)
{
    // The end is noted before the panel is told, so the panel must be idle as well.
    return WaitFor([this] { return Ended() && !panel->IsBusy(); }, ms);
}

DialogAnswerer::DialogAnswerer(std::function<int()> answer) : m_answer(std::move(answer))
{
    Register();
}

int DialogAnswerer::Enter(wxDialog* dialog)
{
    captions.push_back(dialog->GetTitle());
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
        messages.push_back(box->GetMessage());
    // Any value but wxID_NONE makes wxWidgets take it as the dialog's result without showing the
    // dialog.
    return m_answer();
}
