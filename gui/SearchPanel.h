#pragma once
#include "catalogue/SearchText.h"
#include "gui/PagePanel.h"

#include <atomic>
#include <vector>

class wxButton;
class wxListBox;
class wxListCtrl;
class wxStaticBox;
class wxTextCtrl;
class LoaderPanel;

// Second page: keywords and the titles found on the left; on the right the
// queue of files to load and the two loader panels that load them.
class SearchPanel : public PagePanel
{
public:
    explicit SearchPanel(wxWindow* parent);
    ~SearchPanel() override;

    static const long ID_KEYWORDS;
    static const long ID_RESULTS;
    static const long ID_LOADER1;
    static const long ID_LOADER2;

    bool IsSearching() const { return m_searching; }
    // Asks a running search to stop, and the window holding this page to
    // close once the search has unwound.
    void CloseWhenSearchEnds();

    void QueueEntry(const wxString& title, const wxString& entryId);
    bool StartNextLoad(LoaderPanel* loader);

private:
    void OnSearch(wxCommandEvent& event);
    void OnResultDoubleClick(wxCommandEvent& event);
    void OnLoaderEvent(wxCommandEvent& event);
    // Fetches and lists the result pages; false when the page went away
    // during the run (nothing may be touched then). When the first page
    // fails, `firstPageFailure` says why.
    bool RunSearch(const wxString& keywords, std::atomic<bool>& cancel, class SearchProgressDialog& dialog,
                   wxString& firstPageFailure);
    void ShowLoadErrors();

    bool m_searching;
    std::vector<ResultEntry> m_entries;  // one per row of m_results, same order
    wxTextCtrl* m_keywords;
    wxButton* m_searchButton;
    wxStaticBox* m_resultsBox;
    wxListBox* m_results;
    wxListCtrl* m_toLoad;
    LoaderPanel* m_loader1;
    LoaderPanel* m_loader2;
    wxString m_errors;
    // The running search's cancel flag, and whether to close the window after it.
    std::atomic<bool>* m_searchCancel = nullptr;
    bool m_closeWhenSearchEnds = false;

    wxDECLARE_EVENT_TABLE();
};
