#include "gui/MainFrame.h"

#include "gui/AccessibleName.h"
#include "gui/FirstDrawing.h"
#include "gui/MediaControls.h"
#include "gui/ModalWatch.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/WelcomePanel.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"
#include "net/ModuleHttpLibrary.h"
#include "player/Player.h"
#include "resources/wxsonvyr.xpm"

#include <gtk/gtk.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/utils.h>

// Identifiers come before the event table that copies them.
const long MainFrame::ID_NOTEBOOK = wxNewId();

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_NOTEBOOK_PAGE_CHANGED(MainFrame::ID_NOTEBOOK, MainFrame::OnNotebookPageChanged)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_IDLE(MainFrame::OnIdle)
    EVT_CHAR_HOOK(MainFrame::OnCharHook)
wxEND_EVENT_TABLE()

MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, "wxSonvyr Player", wxDefaultPosition, wxSize(600, 410)),
      m_loadQueue(std::make_unique<LoadQueue>(ModuleHttpLibrary())), m_modalWatch(std::make_unique<ModalWatch>()),
      m_panel(nullptr), m_notebook(nullptr), m_welcomePage(nullptr), m_searchPage(nullptr),
      m_playerPage(nullptr)
{
    SetIcon(wxIcon(wxsonvyr_xpm));

    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(m_panel, ID_NOTEBOOK);
    SetAccessibleName(m_notebook, "Pages");

    m_welcomePage = new WelcomePanel(m_notebook);
    m_notebook->AddPage(m_welcomePage, m_welcomePage->GetPageTitle(), false);
    m_searchPage = new SearchPanel(m_notebook, *m_loadQueue);
    m_notebook->AddPage(m_searchPage, m_searchPage->GetPageTitle(), false);
    m_playerPage = new PlayerPanel(m_notebook);
    m_notebook->AddPage(m_playerPage, m_playerPage->GetPageTitle(), false);
    // A song joins the playlist once its file is found and shows its bytes
    // arriving; a load that fails or is cancelled takes it out again. The
    // playlist deletes songs through the queue that owns them.
    SearchPanel::SongFeed feed;
    feed.found = [this](SongId id) {
        if (SongRecord* song = m_loadQueue->Find(id))
            m_playerPage->AddSong(*song);
    };
    feed.progress = [this](SongId id, int percent) { m_playerPage->ShowArrival(id, percent); };
    feed.loaded = [this](SongId id) { m_playerPage->ShowComplete(id); };
    feed.dropped = [this](SongId id) {
        // A song the playlist no longer holds (deleted meanwhile, or never
        // found) is the queue's alone.
        if (!m_playerPage->DropSong(id))
            m_loadQueue->Delete(id);
    };
    m_searchPage->SetSongFeed(std::move(feed));
    m_playerPage->SetSongDeleter([this](SongId id) { m_loadQueue->Delete(id); });

    sizer->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    m_panel->SetSizer(sizer);
    sizer->SetSizeHints(m_panel);

    CreateStatusBar();
    SetStatusText(L"Prêt...", 0);

    // GTK draws controls larger than the 600 x 410 this layout was drawn
    // for: the window never gets smaller than what its pages need.
    const wxSize needed = m_panel->GetMinSize();
    SetMinClientSize(needed);
    wxSize client = GetClientSize();
    client.IncTo(needed);
    SetClientSize(client);

    // Pages are born at a token size of 20 x 20, and GTK first draws them
    // before the notebook has sized them: lay each one out for the whole
    // notebook now, or its lists and text boxes reach GTK squeezed below the
    // size of their own scroll bars.
    for (size_t page = 0; page < m_notebook->GetPageCount(); ++page)
        m_notebook->GetPage(page)->SetSize(m_notebook->GetClientSize());

    m_notebook->SetSelection(1);
    m_notebook->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        m_tabsPressed = true;
        event.Skip();  // GTK changes the page
    });
    m_notebook->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        m_tabsPressed = false;
        event.Skip();
    });

    m_mediaControls = std::make_unique<MediaControls>(this, m_playerPage->GetModel());

    AfterFirstDrawing(this, [this] { m_welcomePage->ShowTexts(); });
}

MainFrame::~MainFrame()
{
    // The notebook goes next, taking its pages out one by one; GTK's
    // accessibility layer then asks each page's tab label of a notebook that
    // no longer holds the page (a critical, whenever a screen reader or any
    // other client listens). It asks only while tabs are shown, and the
    // window is already off the screen.
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_notebook->GetHandle()), FALSE);
    // The pages go before the queue whose songs they show and play: the
    // media controls first, which read the player.
    m_mediaControls.reset();
    delete m_panel;
}

void MainFrame::OnNotebookPageChanged(wxBookCtrlEvent& event)
{
    // Pages come and go only through this class, and all are PagePanels.
    auto* page = static_cast<PagePanel*>(m_notebook->GetPage(event.GetSelection()));
    SetTitle("wxSonvyr Player :: " + page->GetPageTitle());
    if (page == m_welcomePage)
        m_welcomePage->ShowTexts();  // chosen before the window could fill it
    if (page == m_searchPage)
        AskForKeywords();
}

void MainFrame::OnCharHook(wxKeyEvent& event)
{
    // Ctrl+Page Up/Down change pages wherever the focus is: GTK's notebook
    // does so only when the focused control leaves it the keys, and sliders
    // and lists keep them for themselves.
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEUP || key == WXK_PAGEDOWN)) {
        const int page = m_notebook->GetSelection() + (key == WXK_PAGEDOWN ? 1 : -1);
        if (page >= 0 && page < int(m_notebook->GetPageCount()))
            m_notebook->SetSelection(page);
        return;
    }
    // Play/pause from anywhere: Ctrl+Space types nothing, so a user typing
    // keywords loses no key to it (Space alone is the focused button's).
    if (event.GetModifiers() == wxMOD_CONTROL && key == WXK_SPACE) {
        player::Player& model = m_playerPage->GetModel();
        if (model.CanPlay())
            model.PlayPause();
        return;
    }
    event.Skip();
}

void MainFrame::AskForKeywords()
{
    // The search page comes up to be typed in: after a click on its tab,
    // Ctrl+Page Up/Down, or at start. Someone walking the tabs with the
    // arrow keys stays on the tabs. (A click may give the tabs the focus
    // before the page changes, or after.)
    const bool walkingTabs = FindFocus() == m_notebook && !m_tabsPressed;
    if (walkingTabs)
        return;
    // After GTK has done with the event: a click gives the tabs the focus.
    CallAfter([this] {
        if (wxWindow* keywords = m_searchPage->FindWindow(SearchPanel::ID_KEYWORDS))
            keywords->SetFocus();
    });
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // A question box is open (whose code goes on with its window once it is
    // answered): the window goes right after the answer. A search or loads
    // under way end with their pages, at once.
    if (m_modalWatch->AnyOpen() && event.CanVeto()) {
        event.Veto();
        m_modalWatch->WhenNoneOpen([this] { Close(); });
        return;
    }
    event.Skip();
}

void MainFrame::OnIdle(wxIdleEvent& event)
{
    // After every burst of events (clicks, a song's end, a new download) the
    // desktop's media controls hear what changed.
    if (m_mediaControls)
        m_mediaControls->Refresh();
    event.Skip();
}
