#include "gui/MainFrame.h"

#include "gui/AccessibleName.h"
#include "gui/FirstDrawing.h"
#include "gui/MediaControls.h"
#include "gui/ModalWatch.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SongListView.h"
#include "gui/WelcomePanel.h"
#include "library/Settings.h"
#include "loading/LoadQueue.h"
#include "player/Player.h"
#include "session/Session.h"
#include "resources/wxsonvyr.xpm"

#include <gtk/gtk.h>

#include <algorithm>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/textctrl.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/utils.h>

// Identifiers come before the event table that copies them.
const long MainFrame::ID_NOTEBOOK = wxNewId();

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_NOTEBOOK_PAGE_CHANGED(MainFrame::ID_NOTEBOOK, MainFrame::OnNotebookPageChanged)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_CHAR_HOOK(MainFrame::OnCharHook)
wxEND_EVENT_TABLE()

using library::SettingNumber;

MainFrame::MainFrame() : MainFrame(std::make_unique<Session>(), {}) {}

MainFrame::MainFrame(std::unique_ptr<Session> session, const std::map<std::string, std::string>& kept)
    : wxFrame(nullptr, wxID_ANY, "wxSonvyr Player", wxDefaultPosition, wxSize(600, 410)),
      m_session(std::move(session)), m_modalWatch(std::make_unique<ModalWatch>()),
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
    m_searchPage = new SearchPanel(m_notebook, *m_session);
    m_notebook->AddPage(m_searchPage, m_searchPage->GetPageTitle(), false);
    m_playerPage = new PlayerPanel(m_notebook, m_session->Player());
    m_playerPage->SetFetchAgain([session = m_session.get()](SongId song) { session->FetchAgain(song); });
    m_notebook->AddPage(m_playerPage, m_playerPage->GetPageTitle(), false);
    // A title asked for that the playlist holds already is shown there.
    m_searchPage->SetShowInPlaylist([list = m_playerPage->GetList()](SongId song) { list->SelectRow(list->RowOf(song)); });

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
    PutBack(kept);
    m_notebook->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        m_tabsPressed = true;
        event.Skip();  // GTK changes the page
    });
    m_notebook->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        m_tabsPressed = false;
        event.Skip();
    });

    m_mediaControls = std::make_unique<MediaControls>(this, m_session->Player());
    m_session->SetLibraryFailureHandler([this](const wxString& why) {
        SetStatusText(L"La bibliothèque n'est plus enregistrée (" + why + L") : ce qui était gardé reste intact.", 0);
    });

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
    // What shows the session goes before it.
    m_mediaControls.reset();
    delete m_panel;
    m_session.reset();
}

LoadQueue& MainFrame::GetLoadQueue() const
{
    return m_session->Queue();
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
        player::Player& model = m_session->Player();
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

void MainFrame::PutBack(const std::map<std::string, std::string>& kept)
{
    // Never smaller than the pages need (the minimum is set by then), nor
    // larger than the screen it opens on.
    const wxSize screen = wxGetDisplaySize();
    const long long width = SettingNumber(kept, kWidth, 0), height = SettingNumber(kept, kHeight, 0);
    if (width > 0 && height > 0)
        SetSize(wxSize(int(std::min<long long>(width, screen.GetWidth())), int(std::min<long long>(height, screen.GetHeight()))));
    if (SettingNumber(kept, kMaximized, 0) == 1)
        Maximize();
    const long long page = SettingNumber(kept, kPage, 1);
    if (page >= 0 && page < static_cast<long long>(m_notebook->GetPageCount()))
        m_notebook->SetSelection(size_t(page));
    const auto keywords = kept.find(kKeywords);
    if (keywords != kept.end())
        if (auto* field = wxDynamicCast(m_searchPage->FindWindow(SearchPanel::ID_KEYWORDS), wxTextCtrl))
            field->ChangeValue(wxString::FromUTF8(keywords->second));
}

std::map<std::string, std::string> MainFrame::WhatToKeep() const
{
    std::map<std::string, std::string> kept;
    kept[kMaximized] = IsMaximized() ? "1" : "0";
    if (!IsMaximized() && !IsIconized()) {
        kept[kWidth] = std::to_string(GetSize().GetWidth());
        kept[kHeight] = std::to_string(GetSize().GetHeight());
    }
    kept[kPage] = std::to_string(m_notebook->GetSelection());
    if (const auto* field = wxDynamicCast(m_searchPage->FindWindow(SearchPanel::ID_KEYWORDS), wxTextCtrl))
        kept[kKeywords] = field->GetValue().utf8_string();
    return kept;
}

void MainFrame::TellLibraryUnavailable(const wxString& why)
{
    SetStatusText(L"Bibliothèque indisponible (" + why + L") : rien ne sera gardé après la fermeture.", 0);
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // A question box is open (whose code goes on with its window once it is
    // answered): the window goes right after the answer. A search under
    // way ends with its page, and loads with the session, at once.
    if (m_modalWatch->AnyOpen() && event.CanVeto()) {
        event.Veto();
        m_modalWatch->WhenNoneOpen([this] { Close(); });
        return;
    }
    // Loads under way go on next time, from the bytes they hold.
    m_session->KeepSettings(WhatToKeep());
    event.Skip();
}
