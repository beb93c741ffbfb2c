#pragma once
#include <wx/frame.h>

#include <map>
#include <memory>
#include <string>

class wxNotebook;
class wxBookCtrlEvent;  // what wxNotebookEvent names
class wxPanel;
class WelcomePanel;
class SearchPanel;
class PlayerPanel;
class MediaControls;
class LoadQueue;
class ModalWatch;
class Session;

// The one top-level window: a notebook of three pages and a status line.
class MainFrame : public wxFrame
{
public:
    // A session of its own, that keeps nothing.
    MainFrame();
    // Shows `session` at the size, page and keywords `kept` from the last run.
    MainFrame(std::unique_ptr<Session> session, const std::map<std::string, std::string>& kept);
    ~MainFrame() override;

    // The setting names the window keeps.
    static constexpr const char* kWidth = "window.width";
    static constexpr const char* kHeight = "window.height";
    static constexpr const char* kMaximized = "window.maximized";
    static constexpr const char* kPage = "page";
    static constexpr const char* kKeywords = "keywords";

    // Says in the status line that nothing is kept this run, and why.
    void TellLibraryUnavailable(const wxString& why);

    static const long ID_NOTEBOOK;

    wxNotebook* GetNotebook() const { return m_notebook; }
    SearchPanel* GetSearchPage() const { return m_searchPage; }
    PlayerPanel* GetPlayerPage() const { return m_playerPage; }
    MediaControls* GetMediaControls() const { return m_mediaControls.get(); }
    Session& GetSession() const { return *m_session; }
    LoadQueue& GetLoadQueue() const;

private:
    void OnNotebookPageChanged(wxBookCtrlEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Gives the keyword field the focus as the search page comes up.
    void AskForKeywords();
    void PutBack(const std::map<std::string, std::string>& kept);
    std::map<std::string, std::string> WhatToKeep() const;

    // The songs, their loads and their playing: what the pages show.
    std::unique_ptr<Session> m_session;
    // Question boxes open: the window goes once they are answered.
    std::unique_ptr<ModalWatch> m_modalWatch;
    wxPanel* m_panel;
    wxNotebook* m_notebook;
    WelcomePanel* m_welcomePage;
    SearchPanel* m_searchPage;
    PlayerPanel* m_playerPage;
    // The left button is down on the tabs: the page it chooses is to be
    // typed in (the pointer itself may be up again by the time the page
    // changes, after a quick click on a busy machine).
    bool m_tabsPressed = false;
    // The player on the session bus.
    std::unique_ptr<MediaControls> m_mediaControls;

    wxDECLARE_EVENT_TABLE();
};
