#pragma once
// Loader panels on a real window showing a load queue's loaders, a scripted
// service on loopback, and a record of what the window heard.
#include "GuiTestSupport.h"
#include "model/ObserverList.h"
#include "session/LoadView.h"
#include "support/TestHttpServer.h"

#include <wx/frame.h>
#include <wx/modalhook.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class LoaderPanel;
class LoadQueue;
class Session;

// The window that holds the panels and the session whose queue they show;
// notes what its first loader is told, on the GUI thread.
class LoaderTestFrame : public wxFrame, private LoadView
{
public:
    LoaderTestFrame();
    // The session goes with the window, before its panels.
    ~LoaderTestFrame() override;

    LoadQueue& Queue();
    // Shows loader `loader` on `panel` (the first panel shows loader 0).
    void AddPanel(LoaderPanel* panel);

    // What loader 0 was told, in order: "found", "finished", "failed",
    // "cancelled" (its starts and progress apart).
    std::vector<std::string> events;
    std::vector<wxString> statusTexts;
    wxString failureReason;  // of the last failure
    int gaugeUpdates = 0;

private:
    void LoadQueued(SongId, const wxString&) override {}
    void LoadStarted(int loader, SongId song, const wxString& title) override;
    void LoadFound(int loader, SongId song) override;
    void LoadProgress(int loader, SongId song, int percent) override;
    void LoadStatus(int loader, SongId song, const wxString& text) override;
    void LoadFinished(int loader, SongId song) override;
    void LoadFailed(int loader, SongId song, const wxString& title, const wxString& reason,
                    const LoadOrder& again) override;
    void LoadCancelled(int loader, SongId song) override;
    void Note(int loader, const std::string& event);
    LoaderPanel* Panel(int loader) const;  // null for a loader no panel shows

    std::unique_ptr<Session> m_session;
    Connection m_loads;
    std::vector<LoaderPanel*> m_panels;
};

class LoaderTestRig
{
public:
    // Points the program's service host at the rig's server.
    LoaderTestRig();
    ~LoaderTestRig();

    // Serves an entry `id` whose playlist names `title` with the file
    // `path` (relative to the entry's base URL unless it holds "http://");
    // the file itself is served from `file` at the matching place.
    void ServeEntry(const std::string& id, const std::string& title, const std::string& path,
                    const TestResponse& file);
    std::string BaseUrl(const std::string& id) const;  // the entry's base URL

    // Queues the entry `id` titled `title`, as a double-click does.
    SongId Load(const wxString& id, const wxString& title);
    // A loaded song, or null.
    SongRecord* Loaded(SongId song) const;

    const std::vector<std::string>& Events() const { return frame->events; }
    wxString FailureReason() const { return frame->failureReason; }
    int GaugeUpdates() const { return frame->gaugeUpdates; }
    const std::vector<wxString>& StatusTexts() const { return frame->statusTexts; }
    bool Ended() const;  // the first loader's load has ended, as the window heard
    void ClearEvents();

    // Waits for the end of the first loader's load, at most `ms`.
    bool WaitForEnd(int ms = 10000);

    TestHttpServer server;
    LoaderTestFrame* frame = nullptr;
    LoaderPanel* panel = nullptr;

private:
    ScopedServiceHost m_host;  // put back once the window is gone
};

// While it lives, answers the program's modal dialogs itself with what
// `answer` returns (wxID_YES, wxID_NO...), and notes what they said.
class DialogAnswerer : public wxModalDialogHook
{
public:
    explicit DialogAnswerer(std::function<int()> answer);
    std::vector<wxString> messages;
    std::vector<wxString> captions;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::function<int()> m_answer;
};
