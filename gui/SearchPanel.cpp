#include "gui/SearchPanel.h"

#include "catalogue/SearchText.h"
#include "gui/AccessibleName.h"
#include "gui/LoaderPanel.h"
#include "gui/SearchProgressDialog.h"
#include "loading/LoadQueue.h"
#include "session/Session.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// Identifiers come before the event table that copies them.
const long SearchPanel::ID_KEYWORDS = wxNewId();
const long SearchPanel::ID_RESULTS = wxNewId();
const long SearchPanel::ID_INCOMPLETE = wxNewId();
const long SearchPanel::ID_LOADER1 = wxNewId();
const long SearchPanel::ID_LOADER2 = wxNewId();
const long SearchPanel::ID_REMOVE = wxNewId();

wxBEGIN_EVENT_TABLE(SearchPanel, PagePanel)
    EVT_BUTTON(wxID_FIND, SearchPanel::OnSearch)
    EVT_LISTBOX_DCLICK(SearchPanel::ID_RESULTS, SearchPanel::OnResultDoubleClick)
    EVT_BUTTON(SearchPanel::ID_REMOVE, SearchPanel::OnRemove)
    EVT_MENU(SearchPanel::ID_REMOVE, SearchPanel::OnRemove)
wxEND_EVENT_TABLE()

namespace {

// " (reason)" at the end of a line, or nothing when there is none.
wxString InParentheses(const wxString& reason)
{
    return reason.empty() ? wxString() : " (" + reason + ")";
}

}  // namespace

SearchPanel::SearchPanel(wxWindow* parent, Session& session) : PagePanel(parent, "Recherche"), m_session(session)
{
    auto* mainSizer = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    mainSizer->Add(left, 1, wxEXPAND | wxALL, 0);
    auto* keywordFrame = new wxStaticBoxSizer(wxHORIZONTAL, this, L"Mots clefs à rechercher : ");
    left->Add(keywordFrame, 0, wxEXPAND | wxALL, 5);
    // Enter in the field searches. "Chercher" is not the window's default
    // button: GTK would hand it every Enter that a control leaves alone (Enter
    // in the results list, which queues a title, searched again), and it
    // forgets the default each time the notebook shows another page.
    m_keywords = new wxTextCtrl(this, ID_KEYWORDS, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
    m_keywords->Bind(wxEVT_TEXT_ENTER, &SearchPanel::OnSearch, this);
    keywordFrame->Add(m_keywords, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_searchButton = new wxButton(this, wxID_FIND, "Chercher", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    keywordFrame->Add(m_searchButton, 0, wxEXPAND | wxRIGHT | wxBOTTOM, 5);

    auto* resultFrame = new wxStaticBoxSizer(wxVERTICAL, this, L"Résultats de la recherche : ");
    m_resultsBox = resultFrame->GetStaticBox();
    left->Add(resultFrame, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_results = new wxListBox(this, ID_RESULTS, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE,
                              wxDefaultValidator, "listBox");
    resultFrame->Add(m_results, 1, wxEXPAND | wxALL, 5);
    m_incomplete = new wxStaticText(this, ID_INCOMPLETE, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    "incomplete");
    resultFrame->Add(m_incomplete, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_incomplete->Hide();
    // Wrapped again once the list's width is known, or changes.
    m_results->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (!m_incompleteText.empty())
            CallAfter([this] { FitIncomplete(); });
    });

    auto* right = new wxBoxSizer(wxVERTICAL);
    mainSizer->Add(right, 1, wxEXPAND | wxALL, 0);
    auto* queueFrame = new wxStaticBoxSizer(wxVERTICAL, this, L"Fichiers à charger : ");
    right->Add(queueFrame, 1, wxEXPAND | wxALL, 5);
    SongListView::Options queueOptions;
    queueOptions.name = L"Fichiers à charger";
    m_toLoad = new SongListView(this, wxID_ANY, queueOptions);
    queueFrame->Add(m_toLoad, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_removeButton = new wxButton(this, ID_REMOVE, "Retirer", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    m_removeButton->Disable();  // until a title is chosen
    queueFrame->Add(m_removeButton, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 5);
    m_toLoad->Bind(wxEVT_KEY_DOWN, &SearchPanel::OnQueueKey, this);
    m_toLoad->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &SearchPanel::OnQueueMenu, this);
    m_toLoad->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& event) {
        EnableRemove();
        event.Skip();
    });
    m_loader1 = new LoaderPanel(this, ID_LOADER1, "Chargement fichier (thread 1) : ", m_session.Queue());
    right->Add(m_loader1, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_loader2 = new LoaderPanel(this, ID_LOADER2, "Chargement fichier (thread 2) : ", m_session.Queue());
    right->Add(m_loader2, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    SetSizer(mainSizer);
    SetAccessibleName(m_keywords, L"Mots clefs à rechercher");
    TieLabel(keywordFrame->GetStaticBox(), {m_keywords});
    SetAccessibleName(m_results, L"Résultats de la recherche");
    KeepFrameOutOfFocus(m_results);
    TieLabel(m_resultsBox, {m_results});
    // Why the results stop short is read with them.
    TieLabel(m_incomplete, {m_results});
    DescribeAfterLabel(m_results, m_incomplete);
    SetAccessibleName(m_removeButton, L"Retirer le fichier choisi de la liste à charger");
    TieLabel(queueFrame->GetStaticBox(), {m_toLoad, m_removeButton});
    m_loader1->SetNumber(1);
    m_loader2->SetNumber(2);
    // The songs still to load, just above the loaders.
    m_loader1->SetFocusAfterEnd(m_toLoad);
    m_loader2->SetFocusAfterEnd(m_toLoad);
    m_keywords->SetFocus();
    m_loads = m_session.ConnectLoads(*this);
}

SearchPanel::~SearchPanel()
{
    // A search still running ends at once.
    m_run.reset();
    if (m_dialog)
        m_dialog->Destroy();
}

void SearchPanel::OnSearch(wxCommandEvent&)
{
    if (m_run)
        return;
    const wxString typed = m_keywords->GetValue();
    if (typed.empty())
        return;

    m_searchButton->Disable();
    auto* dialog = new SearchProgressDialog(GetGrandParent(), [this] {
        if (m_run)
            m_run->Cancel();
    });
    m_dialog = dialog;
    dialog->SetKeywords(typed);
    dialog->StartPulse();

    m_entries.clear();
    m_results->Clear();
    m_resultsBox->SetLabel(L"Résultats de la recherche : ");
    ShowIncomplete(wxEmptyString);
    SearchListener& listener = *this;
    m_run = std::make_unique<SearchRun>(m_session.Http(), NormalizeKeywords(typed), listener);
}

void SearchPanel::PageListed(const std::vector<ResultEntry>& entries, int found)
{
    std::vector<ResultEntry> copies;
    for (const ResultEntry& entry : entries)
        copies.push_back({wxString(entry.title.wc_str()), wxString(entry.entryId.wc_str())});
    CallAfter([this, copies, found] { ShowPage(copies, found); });
}

void SearchPanel::SearchEnded(const SearchEnd& end)
{
    SearchEnd copy = end;
    copy.failure = wxString(end.failure.wc_str());
    copy.unreadReason = wxString(end.unreadReason.wc_str());
    CallAfter([this, copy] { EndSearch(copy); });
}

void SearchPanel::ShowPage(const std::vector<ResultEntry>& entries, int found)
{
    wxArrayString titles;
    for (const ResultEntry& entry : entries) {
        m_entries.push_back(entry);
        titles.Add(entry.title);
    }
    if (!titles.empty())
        m_results->Append(titles);
    m_resultsBox->SetLabel(wxString::Format(L"Résultats : (%d entrées trouvées)", found));
}

void SearchPanel::EndSearch(const SearchEnd& end)
{
    m_run.reset();  // its thread has nothing left to do but return
    if (m_dialog)
        m_dialog->Destroy();
    m_searchButton->Enable();
    // In the page, beside what was listed: a box would hide the results.
    ShowIncomplete(DescribeIncompleteSearch(end));
    if (!m_entries.empty())
        return;
    // The first page's failure, when that is why nothing was found.
    const wxString why = end.failure.empty() ? wxString() : "\n(" + end.failure + ")";
    wxMessageBox(L"Recherche infructueuse..." + why, "Message", wxOK | wxCENTRE);
}

void SearchPanel::ShowIncomplete(const wxString& text)
{
    m_incompleteText = text;
    m_incompleteWidth = -1;
    FitIncomplete();
}

void SearchPanel::FitIncomplete()
{
    if (m_incompleteText.empty()) {
        if (m_incomplete->IsShown()) {
            m_incomplete->Hide();
            Layout();
        }
        return;
    }
    // Wrapped to the list's width, only when it changed: the layout that
    // follows sizes the list again.
    const int width = m_results->GetSize().x;
    if (width == m_incompleteWidth)
        return;
    m_incompleteWidth = width;
    m_incomplete->SetLabelText(m_incompleteText);
    m_incomplete->Wrap(width);
    m_incomplete->Show();
    Layout();
}

void SearchPanel::OnResultDoubleClick(wxCommandEvent& event)
{
    const int row = event.GetInt();
    if (row < 0 || row >= int(m_entries.size()))
        return;
    const ResultEntry& entry = m_entries[row];
    QueueEntry(entry.title, entry.entryId);
}

void SearchPanel::QueueEntry(const wxString& title, const wxString& entryId)
{
    if (m_queued.empty()) {
        m_errors.clear();  // a new batch begins
        m_failed.clear();
    }
    const PlaceOfSong there = m_session.LoadOnce(title, entryId);
    const wxString named = L"« " + title + L" »";
    switch (there.place) {
    case SongPlace::Playlist:
        if (m_showInPlaylist)
            m_showInPlaylist(there.song);
        Tell(named + L" est déjà dans la liste de lecture");
        break;
    case SongPlace::Queue: {
        m_toLoad->SelectRow(m_toLoad->RowOf(there.song));
        const bool loading = m_loader1->GetSong() == there.song || m_loader2->GetSong() == there.song;
        Tell(named + (loading ? L" est déjà en cours de chargement" : L" attend déjà son chargement"));
        break;
    }
    case SongPlace::Nowhere:
    case SongPlace::FileMissing: break;  // loaded (again)
    }
}

void SearchPanel::Tell(const wxString& text)
{
    auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame);
    if (frame && frame->GetStatusBar())
        frame->SetStatusText(text, 0);
}

void SearchPanel::OnRemove(wxCommandEvent&)
{
    const int row = m_toLoad->SelectedRow();
    if (row < 0)
        return;
    const SongId song = m_toLoad->RowAt(row).id;
    // A load under way: the loader's own question, and its cancel.
    for (LoaderPanel* loader : {m_loader1, m_loader2})
        if (loader->GetSong() == song) {
            loader->AskToCancel();
            return;
        }
    // Refused when a loader took it a moment ago: its row then says so
    // (the loader's news is on its way), and a second try asks.
    if (!m_session.Withdraw(song))
        return;
    // The next title is chosen, for the next Delete.
    if (m_toLoad->RowCount() > 0)
        m_toLoad->SelectRow(std::min(row, m_toLoad->RowCount() - 1));
}

void SearchPanel::OnQueueKey(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if (modifiers == wxMOD_NONE && (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)) {
        wxCommandEvent none;
        OnRemove(none);
    } else if ((modifiers == wxMOD_NONE && key == WXK_WINDOWS_MENU) || (modifiers == wxMOD_SHIFT && key == WXK_F10)) {
        ShowQueueMenu();
    } else {
        event.Skip();
    }
}

void SearchPanel::OnQueueMenu(wxDataViewEvent& event)
{
    // A right click on a row that is not selected is about that row.
    if (event.GetItem().IsOk() && event.GetItem() != m_toLoad->GetSelection()) {
        m_toLoad->Select(event.GetItem());
        EnableRemove();
    }
    ShowQueueMenu();
}

void SearchPanel::ShowQueueMenu()
{
    if (m_toLoad->SelectedRow() < 0)
        return;
    wxMenu menu;
    menu.Append(ID_REMOVE, "Retirer");
    PopupMenu(&menu);
}

void SearchPanel::ShowQueued()
{
    m_toLoad->ShowRows(m_queued);
    EnableRemove();
}

void SearchPanel::EnableRemove()
{
    const bool chosen = m_toLoad->SelectedRow() >= 0;
    if (chosen == m_removeButton->IsEnabled())
        return;
    // Disabled, the button would take the keyboard with it, to nowhere:
    // the list keeps it.
    const bool hadFocus = gtk_widget_is_focus(GTK_WIDGET(m_removeButton->GetHandle()));
    m_removeButton->Enable(chosen);
    if (!chosen && hadFocus)
        m_toLoad->SetFocus();
}

void SearchPanel::LoadQueued(SongId song, const wxString& title)
{
    SongRow row;
    row.id = song;
    row.title = title;
    row.state = "en attente";
    m_queued.push_back(row);
    ShowQueued();
}

LoaderPanel* SearchPanel::Panel(int loader) const
{
    return loader == 0 ? m_loader1 : m_loader2;
}

void SearchPanel::LoadStarted(int loader, SongId song, const wxString& title)
{
    Panel(loader)->ShowStarted(song, title);
    SetQueuedState(song, wxString::Format("chargement %d", loader + 1));
}

void SearchPanel::SetQueuedState(SongId song, const wxString& state)
{
    for (SongRow& row : m_queued)
        if (row.id == song)
            row.state = state;
    ShowQueued();
}

void SearchPanel::LoadFound(int loader, SongId)
{
    Panel(loader)->ShowFound();
}

void SearchPanel::LoadProgress(int loader, SongId, int percent)
{
    Panel(loader)->ShowProgress(percent);
}

void SearchPanel::LoadStatus(int loader, SongId, const wxString& text)
{
    Panel(loader)->ShowStatus(text);
}

void SearchPanel::LoadFinished(int loader, SongId song)
{
    LoadEnded(loader, song);
}

void SearchPanel::LoadFailed(int loader, SongId song, const wxString& title, const wxString& reason,
                             const LoadOrder& again)
{
    m_errors += "\nErreurs lors du chargement de : " + title + InParentheses(reason);
    m_failed.push_back(again);
    LoadEnded(loader, song);
}

void SearchPanel::LoadCancelled(int loader, SongId song)
{
    LoadEnded(loader, song);
}

void SearchPanel::LoadWithdrawn(SongId song)
{
    LeaveList(song);
}

void SearchPanel::LoadEnded(int loader, SongId song)
{
    Panel(loader)->ShowEnded();
    LeaveList(song);
}

void SearchPanel::LeaveList(SongId song)
{
    m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(), [song](const SongRow& row) { return row.id == song; }),
                   m_queued.end());
    ShowQueued();
    if (m_queued.empty() && !m_errors.empty())
        ShowLoadErrors();
}

void SearchPanel::ShowLoadErrors()
{
    // Cleared before the box shows: the box runs the event loop, and the
    // next batch must start from an empty list.
    const wxString errors = m_errors;
    const std::vector<LoadOrder> failed = std::move(m_failed);
    m_errors.clear();
    m_failed.clear();
    // Trying again is what the user most likely wants, so Enter does it;
    // Escape closes.
    wxMessageDialog summary(wxGetTopLevelParent(this), "Il y a eu des avertissements :" + errors,
                            "Erreurs de chargement", wxYES_NO | wxYES_DEFAULT | wxICON_EXCLAMATION);
    summary.SetYesNoLabels(L"&Réessayer", "&Fermer");
    if (summary.ShowModal() != wxID_YES)
        return;
    for (const LoadOrder& song : failed)
        QueueEntry(song.title, song.entryId);
}
