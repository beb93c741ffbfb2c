#pragma once
#include "catalogue/SearchText.h"
#include "gui/PagePanel.h"
#include "gui/SongListView.h"
#include "loading/SearchRun.h"
#include "model/ObserverList.h"
#include "session/LoadView.h"

#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <vector>

class wxButton;
class wxDataViewEvent;
class wxListBox;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class LoaderPanel;
class Session;
class SearchProgressDialog;

// Second page: keywords and the titles found on the left; on the right the
// songs of the session's load queue still to load and the two loader panels
// that show its loaders. A search runs on a thread of its own (SearchRun);
// the page shows its pages as they come. A title already in the playlist
// or in the queue is not loaded twice: the page shows where it is. A title
// waiting for a loader can be taken out of the queue ("Retirer", the Delete
// key, the list's menu); one loading is cancelled as its loader's
// "Annuler" does, after the same question.
class SearchPanel : public PagePanel, private SearchListener, private LoadView
{
public:
    // `session` outlives the page.
    SearchPanel(wxWindow* parent, Session& session);
    ~SearchPanel() override;

    static const long ID_KEYWORDS;
    static const long ID_RESULTS;
    static const long ID_INCOMPLETE;  // under the results: why they stop short
    static const long ID_LOADER1;
    static const long ID_LOADER2;
    static const long ID_REMOVE;

    bool IsSearching() const { return m_run != nullptr; }
    // Loads the entry unless it is there already; else selects it where it
    // is (the waiting list, or the playlist through the function set below)
    // and says so in the window's status line.
    void QueueEntry(const wxString& title, const wxString& entryId);
    // Selects song `song` in the playlist's list.
    void SetShowInPlaylist(std::function<void(SongId)> show) { m_showInPlaylist = std::move(show); }

    SongListView* GetQueueList() const { return m_toLoad; }
    wxButton* GetRemoveButton() const { return m_removeButton; }

private:
    void OnSearch(wxCommandEvent& event);
    void OnResultDoubleClick(wxCommandEvent& event);
    // The selected title of the waiting list leaves the queue.
    void OnRemove(wxCommandEvent& event);
    void OnQueueKey(wxKeyEvent& event);
    void OnQueueMenu(wxDataViewEvent& event);
    void ShowQueueMenu();
    // In the window's status line.
    void Tell(const wxString& text);

    // From the search run's thread: each call goes over to the GUI thread.
    void PageListed(const std::vector<ResultEntry>& entries, int found) override;
    void SearchEnded(const SearchEnd& end) override;
    // On the GUI thread.
    void ShowPage(const std::vector<ResultEntry>& entries, int found);
    void EndSearch(const SearchEnd& end);
    // Under the results, wrapped to their width; empty hides the line.
    void ShowIncomplete(const wxString& text);
    void FitIncomplete();

    // The queue's news, on the GUI thread.
    void LoadQueued(SongId song, const wxString& title) override;
    void LoadStarted(int loader, SongId song, const wxString& title) override;
    void LoadFound(int loader, SongId song) override;
    void LoadProgress(int loader, SongId song, int percent) override;
    void LoadStatus(int loader, SongId song, const wxString& text) override;
    void LoadFinished(int loader, SongId song) override;
    void LoadFailed(int loader, SongId song, const wxString& title, const wxString& reason,
                    const LoadOrder& again) override;
    void LoadCancelled(int loader, SongId song) override;
    void LoadWithdrawn(SongId song) override;
    LoaderPanel* Panel(int loader) const;
    // The song left the queue's list; once the list is empty the batch's
    // failures are summed up.
    void LoadEnded(int loader, SongId song);
    void LeaveList(SongId song);
    // The rows of m_queued in m_toLoad; "Retirer" for a selected one.
    void ShowQueued();
    void EnableRemove();
    // The summary offers to queue the failed songs again.
    void ShowLoadErrors();
    // The queue's rows: each song's title, and whether it waits or which
    // loader has it.
    void SetQueuedState(SongId song, const wxString& state);

    Session& m_session;
    std::unique_ptr<SearchRun> m_run;
    wxWeakRef<SearchProgressDialog> m_dialog;
    std::vector<ResultEntry> m_entries;  // one per row of m_results, same order
    wxTextCtrl* m_keywords;
    wxButton* m_searchButton;
    wxStaticBox* m_resultsBox;
    wxListBox* m_results;
    wxStaticText* m_incomplete;
    wxString m_incompleteText;  // unwrapped
    int m_incompleteWidth = -1;  // the width it was wrapped to
    SongListView* m_toLoad;
    std::vector<SongRow> m_queued;  // the rows of m_toLoad: songs waiting or loading
    wxButton* m_removeButton;
    std::function<void(SongId)> m_showInPlaylist;
    LoaderPanel* m_loader1;
    LoaderPanel* m_loader2;
    wxString m_errors;
    std::vector<LoadOrder> m_failed;  // the batch's failed songs, as they were asked for
    // The queue's news, until the page goes.
    Connection m_loads;

    wxDECLARE_EVENT_TABLE();
};
