#pragma once
#include <wx/frame.h>

#include <memory>

class wxNotebook;
class wxBookCtrlEvent;  // what wxNotebookEvent names
class wxPanel;
class WelcomePanel;
class SearchPanel;
class PlayerPanel;
class MediaControls;
class wxIdleEvent;
class LoadQueue;
class ModalWatch;

// The one top-level window: a notebook of three pages and a status line.
class MainFrame : public wxFrame
{
public:
    MainFrame();
    ~MainFrame() override;

    static const long ID_NOTEBOOK;

    wxNotebook* GetNotebook() const { return m_notebook; }
    SearchPanel* GetSearchPage() const { return m_searchPage; }
    PlayerPanel* GetPlayerPage() const { return m_playerPage; }
    MediaControls* GetMediaControls() const { return m_mediaControls.get(); }
    LoadQueue& GetLoadQueue() const { return *m_loadQueue; }

private:
    void OnNotebookPageChanged(wxBookCtrlEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Gives the keyword field the focus as the search page comes up.
    void AskForKeywords();

    // Every song, from the double-click until it is deleted; it outlives the
    // pages that show its songs.
    std::unique_ptr<LoadQueue> m_loadQueue;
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
    // The player on the session bus; goes before the pages do.
    std::unique_ptr<MediaControls> m_mediaControls;

    wxDECLARE_EVENT_TABLE();
};
