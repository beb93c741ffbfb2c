#pragma once
// A list of songs as the toolkit's native list view (a GtkTreeView, which
// screen readers read row by row): one row a song, its title and what
// becomes of it ("en attente", "en cours"...). The song in the player is
// written in bold italic, in a colour that reads on the theme's list; a song
// still arriving in the theme's secondary (dim) colour, made readable. On
// demand the titles can be renamed in place (F2, or a click on the selected
// row; Escape cancels; the edit lasts while the row changes) and the rows
// dragged to a new place. Enter and Space activate the selected row.
//
// The view holds a copy of the rows it shows; its owner gives it new rows
// whenever the songs change, and hears of renames and drops through the
// functions it sets.
#include "model/SongRecord.h"

#include <wx/dataview.h>

#include <functional>
#include <vector>

struct SongRow
{
    SongId id = 0;
    wxString title;
    wxString state;  // what the second column says; empty for most songs
    bool current = false;
    bool arriving = false;  // its bytes still arrive: written in the theme's secondary colour
};

class SongListView : public wxDataViewCtrl
{
public:
    struct Options
    {
        wxString name;           // the list's accessible name
        bool renamable = false;  // titles edited in place
        bool reorderable = false;  // rows dragged to a new place
    };

    SongListView(wxWindow* parent, wxWindowID id, const Options& options);
    ~SongListView() override;

    // Shows `rows`; the selection stays on the same song where it can.
    void ShowRows(const std::vector<SongRow>& rows);
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    const SongRow& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // -1 when the song has no row.
    int RowOf(SongId id) const;

    // -1 when no row is selected.
    int SelectedRow() const;
    SongId SelectedSong() const;
    // Selects `row`, puts the cursor on it and scrolls it into sight; the
    // selection's change is told as a click's.
    void SelectRow(int row);
    // Opens the title of `row` for editing (a renamable list only).
    void StartRename(int row);

    // A title edited to `title`; true keeps the new title shown until the
    // owner's next rows, false keeps the old one.
    void SetRenameHandler(std::function<bool(SongId, const wxString&)> handler) { m_onRename = std::move(handler); }
    // A song dragged and dropped so that it takes row `onto`, the others
    // shifting towards where it came from (-1: dropped below the last row).
    void SetDropHandler(std::function<void(SongId, int onto)> handler) { m_onDrop = std::move(handler); }

    // Where GTK showed the dropped row would go: `row` (-1: none), and
    // `side` before it (-1), onto it (0) or after it (1).
    void NoteDropPlace(int row, int side);

    // The column of the titles, which takes the width of the longest.
    wxDataViewColumn* TitleColumn() const { return m_titleColumn; }
    // The colour of the current song's title on this list, when not selected.
    wxColour CurrentSongColour() const;
    // The colour of an arriving song's row on this list, when not selected.
    wxColour ArrivingSongColour() const;

private:
    class Rows;

    void OnKey(wxKeyEvent& event);
    void OnBeginDrag(wxDataViewEvent& event);
    void OnDropPossible(wxDataViewEvent& event);
    void OnDrop(wxDataViewEvent& event);
    void OnSelectionChanged(wxDataViewEvent& event);
    void OnThemeChanged(wxSysColourChangedEvent& event);
    void OnEditingStarted(wxDataViewEvent& event);
    void OnEditingDone(wxDataViewEvent& event);
    // The rows in colours of their own are drawn again (their colour
    // depends on their selection).
    void RefreshColouredRows();
    // `row` is drawn again, unless its title is being edited: GTK would end
    // the edit. It is drawn once the edit is over.
    void RowChanged(size_t row);

    std::vector<SongRow> m_rows;
    Rows* m_model;
    wxDataViewColumn* m_titleColumn;
    std::function<bool(SongId, const wxString&)> m_onRename;
    std::function<void(SongId, int)> m_onDrop;
    SongId m_dragged = 0;  // the song of the row being dragged
    SongId m_edited = 0;   // the song whose title is being edited
    bool m_editedChanged = false;  // its row changed meanwhile
    int m_dropRow = -1;
    int m_dropSide = 0;
};
