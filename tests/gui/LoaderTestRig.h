#pragma once
// A loader panel on a real window, a scripted service on loopback, and a
// record of what the panel's thread posts and what rises to the window.
#include "GuiTestSupport.h"
#include "support/TestHttpServer.h"

#include <wx/frame.h>
#include <wx/modalhook.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class LoaderPanel;
struct SongRecord;

// The window that holds the panels: notes the loader events that rise to it.
class LoaderTestFrame : public wxFrame
{
public:
    LoaderTestFrame();
    std::vector<std::string> risen;

private:
    void OnLoaderEvent(wxCommandEvent& event);
    wxDECLARE_EVENT_TABLE();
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

    // A new record in the state the search page gives it; the rig frees it.
    SongRecord* NewRecord(const wxString& id, const wxString& title);

    // What the panel received from its thread, in order: "found",
    // "finished", "failed", "cancelled". Progress is counted apart.
    const std::vector<std::string>& Events() const;
    // The reason the last EVT_LOADER_FAILED gave, as the user reads it.
    wxString FailureReason() const;
    int GaugeUpdates() const;
    const std::vector<wxString>& StatusTexts() const;
    bool Ended() const;  // an end event has reached the panel
    void ClearEvents();

    // Waits for the panel's end event, at most `ms`.
    bool WaitForEnd(int ms = 10000);

    TestHttpServer server;
    LoaderTestFrame* frame = nullptr;
    LoaderPanel* panel = nullptr;

private:
    struct Recorder;
    std::unique_ptr<Recorder> m_recorder;
    ScopedServiceHost m_host;  // put back once the window is gone
    std::vector<std::unique_ptr<SongRecord>> m_records;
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
