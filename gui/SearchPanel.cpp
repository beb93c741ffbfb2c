#include "gui/SearchPanel.h"

#include "catalogue/SearchText.h"
#include "gui/AccessibleName.h"
#include "gui/GuiPageFetcher.h"
#include "gui/LoaderPanel.h"
#include "gui/NestedLoop.h"
#include "gui/SearchProgressDialog.h"
#include "loading/LoaderEvents.h"
#include "model/SongRecord.h"
#include "net/HttpSession.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

// Identifiers come before the event table that copies them.
const long SearchPanel::ID_KEYWORDS = wxNewId();
const long SearchPanel::ID_RESULTS = wxNewId();
const long SearchPanel::ID_LOADER1 = wxNewId();
const long SearchPanel::ID_LOADER2 = wxNewId();

wxBEGIN_EVENT_TABLE(SearchPanel, PagePanel)
    EVT_BUTTON(wxID_FIND, SearchPanel::OnSearch)
    EVT_LISTBOX_DCLICK(SearchPanel::ID_RESULTS, SearchPanel::OnResultDoubleClick)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FINISHED, SearchPanel::OnLoaderEvent)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_FAILED, SearchPanel::OnLoaderEvent)
    EVT_COMMAND(wxID_ANY, EVT_LOADER_CANCELLED, SearchPanel::OnLoaderEvent)
wxEND_EVENT_TABLE()

namespace {

const int ResultsPerPage = 50;

// " (reason)" at the end of a line, or nothing when there is none.
wxString InParentheses(const wxString& reason)
{
    return reason.empty() ? wxString() : " (" + reason + ")";
}

}  // namespace

SearchPanel::SearchPanel(wxWindow* parent) : PagePanel(parent, "Recherche"), m_searching(false)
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

    auto* right = new wxBoxSizer(wxVERTICAL);
    mainSizer->Add(right, 1, wxEXPAND | wxALL, 0);
    auto* queueFrame = new wxStaticBoxSizer(wxHORIZONTAL, this, L"Fichiers à charger : ");
    right->Add(queueFrame, 1, wxEXPAND | wxALL, 5);
    m_toLoad = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_LIST, wxDefaultValidator,
                              "listCtrl");
    queueFrame->Add(m_toLoad, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_loader1 = new LoaderPanel(this, ID_LOADER1, "Chargement fichier (thread 1) : ");
    right->Add(m_loader1, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    m_loader2 = new LoaderPanel(this, ID_LOADER2, "Chargement fichier (thread 2) : ");
    right->Add(m_loader2, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    SetSizer(mainSizer);
    SetAccessibleName(m_keywords, L"Mots clefs à rechercher");
    TieLabel(keywordFrame->GetStaticBox(), {m_keywords});
    SetAccessibleName(m_results, L"Résultats de la recherche");
    KeepFrameOutOfFocus(m_results);
    TieLabel(m_resultsBox, {m_results});
    SetAccessibleName(m_toLoad, L"Fichiers à charger");
    TieLabel(queueFrame->GetStaticBox(), {m_toLoad});
    m_loader1->SetNumber(1);
    m_loader2->SetNumber(2);
    m_keywords->SetFocus();
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::CloseWhenSearchEnds()
{
    m_closeWhenSearchEnds = true;
    if (m_searchCancel)
        *m_searchCancel = true;
}

void SearchPanel::OnSearch(wxCommandEvent&)
{
    if (m_searching)
        return;
    const wxString typed = m_keywords->GetValue();
    if (typed.empty())
        return;

    m_searchButton->Disable();
    m_searching = true;
    std::atomic<bool> cancel{false};
    m_searchCancel = &cancel;

    // The dialog points at `cancel`, so it must not outlive this call.
    wxWeakRef<SearchProgressDialog> dialog(new SearchProgressDialog(GetGrandParent(), &cancel));
    dialog->SetKeywords(typed);
    dialog->StartPulse();

    m_entries.clear();
    m_results->Clear();
    m_resultsBox->SetLabel(L"Résultats de la recherche : ");

    wxString whyNothing;
    bool alive = RunSearch(NormalizeKeywords(typed), cancel, *dialog, whyNothing);
    // A search cut short by closing the window has nothing more to say.
    if (alive && m_entries.empty() && !m_closeWhenSearchEnds) {
        // The first page's failure, when that is why nothing was found.
        const wxString why = whyNothing.empty() ? wxString() : "\n(" + whyNothing + ")";
        alive = SurvivesNestedLoop(
            this, [&] { wxMessageBox(L"Recherche infructueuse..." + why, "Message", wxOK | wxCENTRE); });
    }
    if (dialog)
        dialog->Destroy();
    if (!alive)
        return;

    m_searchButton->Enable();
    m_searching = false;
    m_searchCancel = nullptr;
    if (m_closeWhenSearchEnds)
        wxGetTopLevelParent(this)->Close();
}

bool SearchPanel::RunSearch(const wxString& keywords, std::atomic<bool>& cancel, SearchProgressDialog& dialog,
                            wxString& firstPageFailure)
{
    HttpSession session;  // the pages of one run share their connection
    for (int start = 0;; start += ResultsPerPage) {
        if (dialog.IsCancelled() || cancel)
            return true;
        TransferResult transfer;
        FetchResult page;
        const wxString url = BuildSearchUrl(start, keywords);
        if (!SurvivesNestedLoop(this, [&] { page = FetchPageServingGui(url, &cancel, &session, &transfer); }))
            return false;
        if (page.outcome == FetchOutcome::Cancelled)
            return true;
        if (start == 0 && page.outcome == FetchOutcome::Failed)
            firstPageFailure = DescribeTransferError(transfer.error, transfer.status);

        const std::vector<ResultEntry> found = ScrapeResultsPage(page.text);
        wxArrayString titles;
        for (const ResultEntry& entry : found) {
            m_entries.push_back(entry);
            titles.Add(entry.title);
        }
        if (!titles.empty())
            m_results->Append(titles);
        m_resultsBox->SetLabel(wxString::Format(L"Résultats : (%d entrées trouvées)", int(m_entries.size())));

        // A failed page is skipped; a page that answers but lists nothing
        // ends the run, or a service without "Next" would be asked forever.
        const bool emptyAnswer = found.empty() && page.IsPage();
        if (IsLastResultsPage(page.text) || m_entries.empty() || emptyAnswer)
            return true;
    }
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
    if (m_toLoad->GetItemCount() == 0)
        m_errors.clear();  // a new batch begins

    auto* record = new SongRecord;
    record->SetState(Queued);
    record->title = title;
    record->url = entryId;
    g_songList.Append(record);

    const long item = m_toLoad->InsertItem(m_toLoad->GetItemCount(), title);
    m_toLoad->SetItemPtrData(item, reinterpret_cast<wxUIntPtr>(record));

    if (!StartNextLoad(m_loader1))
        StartNextLoad(m_loader2);
}

bool SearchPanel::StartNextLoad(LoaderPanel* loader)
{
    if (!loader)
        return false;
    if (m_toLoad->GetItemCount() == 0) {
        if (!m_loader1->IsBusy() && !m_loader2->IsBusy() && !m_errors.empty())
            ShowLoadErrors();
        return false;
    }
    if (loader->IsBusy())
        return false;
    for (int item = 0; item < m_toLoad->GetItemCount(); ++item) {
        auto* record = reinterpret_cast<SongRecord*>(m_toLoad->GetItemData(item));
        if (record->GetState() == Queued)
            return loader->Load(record);
    }
    return false;
}

void SearchPanel::ShowLoadErrors()
{
    // Cleared before the box shows: the box runs the event loop, and the
    // next batch must start from an empty list.
    const wxString errors = m_errors;
    m_errors.clear();
    wxMessageBox("Il y a eu des avertissements :" + errors, "Erreurs de chargement", wxOK | wxICON_EXCLAMATION);
}

void SearchPanel::OnLoaderEvent(wxCommandEvent& event)
{
    LoaderPanel* loader = event.GetId() == ID_LOADER1 ? m_loader1 : m_loader2;
    SongRecord* record = loader->GetSong();
    const long item = m_toLoad->FindItem(-1, reinterpret_cast<wxUIntPtr>(record));
    if (item != -1)
        m_toLoad->DeleteItem(item);

    const wxEventType type = event.GetEventType();
    if (type == EVT_LOADER_FINISHED) {
        event.Skip();  // on to the main window, which hands it to the playlist
    } else if (record) {
        if (type == EVT_LOADER_FAILED)
            m_errors += "\nErreurs lors du chargement de : " + record->title + InParentheses(event.GetString());
        DeleteSong(record);
    }
    loader->Load(nullptr);
    StartNextLoad(loader);
}
