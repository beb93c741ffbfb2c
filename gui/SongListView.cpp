#include "gui/SongListView.h"

#include "gui/AccessibleName.h"
#include "model/TextContrast.h"

#include <gtk/gtk.h>
#include <wx/dataobj.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

namespace {

const unsigned kTitleColumn = 0;
const unsigned kStateColumn = 1;

// What a dragged row carries: its song's id, understood by this program only.
const wxDataFormat& SongFormat()
{
    static const wxDataFormat format("application/x-wxsonvyr-song");
    return format;
}

// Where GTK showed the dragged row would go, read as the drag leaves the
// list (GTK leaves it just before a drop too) and before GTK forgets it: the
// row under the pointer and whether before, after or onto it. (GTK hands the
// drop itself a path into that row, as for a tree, which names the wrong row
// of a list.)
void NoteDropPlace(GtkWidget* widget, GdkDragContext*, guint, gpointer data)
{
    GtkTreePath* path = nullptr;
    GtkTreeViewDropPosition place = GTK_TREE_VIEW_DROP_BEFORE;
    gtk_tree_view_get_drag_dest_row(GTK_TREE_VIEW(widget), &path, &place);
    const int side = place == GTK_TREE_VIEW_DROP_BEFORE ? -1 : place == GTK_TREE_VIEW_DROP_AFTER ? 1 : 0;
    // Below the last row GTK names the last one; none: off the rows.
    static_cast<SongListView*>(data)->NoteDropPlace(path ? gtk_tree_path_get_indices(path)[0] : -1, side);
    if (path)
        gtk_tree_path_free(path);
}

wxColour ToColour(Rgb rgb)
{
    return wxColour(rgb.red, rgb.green, rgb.blue);
}

}  // namespace

// The rows as the list view asks for them.
class SongListView::Rows : public wxDataViewIndexListModel
{
public:
    explicit Rows(SongListView& view) : wxDataViewIndexListModel(0), m_view(view) {}

    unsigned int GetCount() const override { return static_cast<unsigned>(m_view.m_rows.size()); }

    void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override
    {
        if (row >= m_view.m_rows.size())
            value = wxString();
        else
            value = column == kTitleColumn ? m_view.m_rows[row].title : m_view.m_rows[row].state;
    }

    bool SetValueByRow(const wxVariant& value, unsigned row, unsigned column) override
    {
        if (column != kTitleColumn || row >= m_view.m_rows.size())
            return false;
        const SongId id = m_view.m_rows[row].id;
        const wxString title = value.GetString();
        // The owner may give new rows meanwhile: the song is found again.
        if (!m_view.m_onRename || !m_view.m_onRename(id, title))
            return false;
        const int now = m_view.RowOf(id);
        if (now >= 0)
            m_view.m_rows[static_cast<size_t>(now)].title = title;
        return true;
    }

    bool GetAttrByRow(unsigned row, unsigned column, wxDataViewItemAttr& attr) const override
    {
        if (row >= m_view.m_rows.size())
            return false;
        const SongRow& song = m_view.m_rows[row];
        const bool currentTitle = song.current && column == kTitleColumn;
        if (!currentTitle && !song.arriving)
            return false;
        if (currentTitle) {
            attr.SetBold(true);
            attr.SetItalic(true);
        }
        // A selected row is written in the theme's selection colours, which
        // a colour of our own would fight.
        if (m_view.SelectedRow() != static_cast<int>(row))
            attr.SetColour(song.arriving ? m_view.ArrivingSongColour() : m_view.CurrentSongColour());
        return true;
    }

private:
    SongListView& m_view;
};

SongListView::SongListView(wxWindow* parent, wxWindowID id, const Options& options)
    : wxDataViewCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER), m_model(nullptr),
      m_titleColumn(nullptr)
{
    m_model = new Rows(*this);
    AssociateModel(m_model);
    m_model->DecRef();  // the control holds it

    const wxDataViewCellMode titleMode = options.renamable ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT;
    m_titleColumn = AppendTextColumn("Titre", kTitleColumn, titleMode, wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT);
    AppendTextColumn(L"État", kStateColumn, wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT);

    SetAccessibleName(this, options.name);
    KeepFrameOutOfFocus(this);

    Bind(wxEVT_KEY_DOWN, &SongListView::OnKey, this);
    Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &SongListView::OnSelectionChanged, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &SongListView::OnThemeChanged, this);
    Bind(wxEVT_DATAVIEW_ITEM_EDITING_STARTED, &SongListView::OnEditingStarted, this);
    Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &SongListView::OnEditingDone, this);
    if (options.reorderable) {
        EnableDragSource(SongFormat());
        EnableDropTarget(SongFormat());
        Bind(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, &SongListView::OnBeginDrag, this);
        Bind(wxEVT_DATAVIEW_ITEM_DROP_POSSIBLE, &SongListView::OnDropPossible, this);
        Bind(wxEVT_DATAVIEW_ITEM_DROP, &SongListView::OnDrop, this);
        g_signal_connect(GtkGetTreeView(), "drag-leave", G_CALLBACK(::NoteDropPlace), this);
    }
}

SongListView::~SongListView()
{
    // The toolkit's control ends an edit as it goes, once this part of it
    // is gone already: nothing of this part may hear of that.
    Unbind(wxEVT_DATAVIEW_ITEM_EDITING_STARTED, &SongListView::OnEditingStarted, this);
    Unbind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &SongListView::OnEditingDone, this);
}

void SongListView::ShowRows(const std::vector<SongRow>& rows)
{
    const SongId selected = SelectedSong();
    const auto sameSong = [](const SongRow& a, const SongRow& b) { return a.id == b.id; };
    const bool sameSongs = rows.size() == m_rows.size() && std::equal(rows.begin(), rows.end(), m_rows.begin(), sameSong);
    // A few songs joining the end are appended one by one (an edit under
    // way goes on); many at once (a kept playlist put back) come in one
    // reset: the toolkit's list walks every row at each append.
    const bool appended = rows.size() > m_rows.size() && rows.size() - m_rows.size() <= 16 &&
                          std::equal(m_rows.begin(), m_rows.end(), rows.begin(), sameSong);
    const std::vector<SongRow> old = std::move(m_rows);
    m_rows = rows;
    if (sameSongs) {
        // Only what changed is drawn again; an edit under way goes on, even
        // as its own row changes (its song arriving).
        for (size_t row = 0; row < rows.size(); ++row) {
            const SongRow& was = old[row];
            if (was.title != rows[row].title || was.state != rows[row].state || was.current != rows[row].current ||
                was.arriving != rows[row].arriving)
                RowChanged(row);
        }
        return;
    }
    if (appended) {
        for (size_t row = old.size(); row < rows.size(); ++row)
            m_model->RowAppended();
    } else {
        m_model->Reset(static_cast<unsigned>(rows.size()));
    }
    const int stillThere = RowOf(selected);
    if (stillThere >= 0 && SelectedRow() != stillThere)
        SelectRow(stillThere);
}

int SongListView::RowOf(SongId id) const
{
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].id == id)
            return static_cast<int>(row);
    return -1;
}

int SongListView::SelectedRow() const
{
    const wxDataViewItem item = GetSelection();
    if (!item.IsOk())
        return -1;
    const unsigned row = m_model->GetRow(item);
    return row < m_rows.size() ? static_cast<int>(row) : -1;
}

SongId SongListView::SelectedSong() const
{
    const int row = SelectedRow();
    return row < 0 ? 0 : m_rows[static_cast<size_t>(row)].id;
}

void SongListView::SelectRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(row));
    if (SelectedRow() == row)
        return;
    Select(item);
    SetCurrentItem(item);
    // Once GTK has laid out rows given just now. Asked of GTK itself: the
    // toolkit would put it off until it is next idle, and by then new rows
    // may have taken that row away (GTK then complains of a row that is no
    // more); GTK keeps a reference that follows the rows.
    const SongId id = m_rows[static_cast<size_t>(row)].id;
    CallAfter([this, id] {
        const int now = RowOf(id);
        if (now < 0)
            return;
        GtkTreePath* path = gtk_tree_path_new_from_indices(now, -1);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(GtkGetTreeView()), path, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(path);
    });
    // Told as a click would tell it: the toolkit tells only the user's.
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, this, item);
    ProcessWindowEvent(changed);
}

void SongListView::StartRename(int row)
{
    if (row < 0 || row >= RowCount() || m_titleColumn->GetRenderer()->GetMode() != wxDATAVIEW_CELL_EDITABLE)
        return;
    EditItem(m_model->GetItem(static_cast<unsigned>(row)), m_titleColumn);
}

wxColour SongListView::CurrentSongColour() const
{
    // The theme's list background, unless one was set.
    const wxColour background = GetBackgroundColour();
    return ToColour(::CurrentSongColour({background.Red(), background.Green(), background.Blue()}));
}

wxColour SongListView::ArrivingSongColour() const
{
    const wxColour background = GetBackgroundColour();
    const wxColour dim = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    return ToColour(::ReadableColour({dim.Red(), dim.Green(), dim.Blue()},
                                     {background.Red(), background.Green(), background.Blue()}));
}

void SongListView::OnKey(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool plain = event.GetModifiers() == wxMOD_NONE;
    if (plain && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE) && SelectedRow() >= 0) {
        // Enter (or Space) plays the song; renaming has its own key. GTK
        // would open the title for editing instead.
        wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, this, m_titleColumn, GetSelection());
        ProcessWindowEvent(activated);
        return;
    }
    if (plain && key == WXK_F2 && SelectedRow() >= 0) {
        StartRename(SelectedRow());
        return;
    }
    event.Skip();
}

void SongListView::OnSelectionChanged(wxDataViewEvent& event)
{
    RefreshColouredRows();
    event.Skip();
}

void SongListView::OnThemeChanged(wxSysColourChangedEvent& event)
{
    RefreshColouredRows();
    event.Skip();
}

void SongListView::RefreshColouredRows()
{
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].current || m_rows[row].arriving)
            RowChanged(row);
}

void SongListView::RowChanged(size_t row)
{
    if (m_edited != 0 && m_rows[row].id == m_edited)
        m_editedChanged = true;
    else
        m_model->RowChanged(static_cast<unsigned>(row));
}

void SongListView::OnEditingStarted(wxDataViewEvent& event)
{
    const unsigned row = event.GetItem().IsOk() ? m_model->GetRow(event.GetItem()) : m_rows.size();
    m_edited = row < m_rows.size() ? m_rows[row].id : 0;
    m_editedChanged = false;
    event.Skip();
}

void SongListView::OnEditingDone(wxDataViewEvent& event)
{
    const SongId edited = m_edited;
    m_edited = 0;
    if (m_editedChanged) {
        m_editedChanged = false;
        // Told once GTK has closed the editor: screen readers read the
        // row's state again.
        CallAfter([this, edited] {
            const int row = RowOf(edited);
            if (row >= 0)
                RowChanged(static_cast<size_t>(row));
        });
    }
    event.Skip();
}

void SongListView::OnBeginDrag(wxDataViewEvent& event)
{
    const int row = event.GetItem().IsOk() ? static_cast<int>(m_model->GetRow(event.GetItem())) : -1;
    if (row < 0 || row >= RowCount()) {
        event.Veto();
        return;
    }
    m_dragged = m_rows[static_cast<size_t>(row)].id;
    m_dropRow = -1;
    auto data = std::make_unique<wxCustomDataObject>(SongFormat());
    const wxString id = wxString::Format("%llu", static_cast<unsigned long long>(m_dragged));
    const wxScopedCharBuffer bytes = id.utf8_str();
    data->SetData(bytes.length(), bytes.data());
    event.SetDataObject(data.release());
    event.SetDragFlags(wxDrag_DefaultMove);
}

void SongListView::OnDropPossible(wxDataViewEvent& event)
{
    if (event.GetDataFormat() != SongFormat() || m_dragged == 0)
        event.Veto();
}

void SongListView::NoteDropPlace(int row, int side)
{
    m_dropRow = row;
    m_dropSide = side;
}

void SongListView::OnDrop(wxDataViewEvent& event)
{
    const SongId dragged = m_dragged;
    m_dragged = 0;
    const int from = RowOf(dragged);
    if (event.GetDataFormat() != SongFormat() || from < 0) {
        event.Veto();
        return;
    }
    // The row the song ends up at: the one it was dropped on, or beside it.
    int onto = -1;
    if (m_dropRow >= 0 && m_dropRow < RowCount()) {
        onto = m_dropRow;
        if (m_dropSide < 0 && from < m_dropRow)
            --onto;  // before a row below: the rows between move up
        else if (m_dropSide > 0 && from > m_dropRow)
            ++onto;  // after a row above
    }
    m_dropRow = -1;
    if (m_onDrop)
        m_onDrop(dragged, onto);
}
