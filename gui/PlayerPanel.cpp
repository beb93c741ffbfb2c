/*
 * Shows the player model as a list with command buttons, and turns clicks, keys, drags and renames
 * into calls on that model. Rows are not edited here one by one: the model's news arrives in
 * OnPlayerChanged, which rebuilds the list and then sets the buttons from it. A row number is used
 * directly as the model's index, which holds because the rows are built in the model's order.
 * Where the model may change in between, as in a move, a delayed save or the delete question, the
 * song's id is kept and its index looked up again.
 */
#include "gui/PlayerPanel.h"

#include "gui/AboutDlg.h"
#include "gui/AccessibleName.h"
#include "gui/PictureButton.h"
#include "gui/SongListView.h"
#include "gui/SoundPlayerPanel.h"
#include "model/SongFile.h"
#include "player/Player.h"
#include "resources/playlist/bottom.xpm"
#include "resources/playlist/bottom_disabled.xpm"
#include "resources/playlist/bottom_hover.xpm"
#include "resources/playlist/down.xpm"
#include "resources/playlist/down_disabled.xpm"
#include "resources/playlist/down_hover.xpm"
#include "resources/playlist/top.xpm"
#include "resources/playlist/top_disabled.xpm"
#include "resources/playlist/top_hover.xpm"
#include "resources/playlist/up.xpm"
#include "resources/playlist/up_disabled.xpm"
#include "resources/playlist/up_hover.xpm"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

// Identifiers come before the event table that copies them.
const long PlayerPanel::ID_PLAYER = wxNewId();
const long PlayerPanel::ID_PLAYLIST = wxNewId();
const long PlayerPanel::ID_MOVE_UP = wxNewId();
const long PlayerPanel::ID_MOVE_DOWN = wxNewId();
const long PlayerPanel::ID_MOVE_TOP = wxNewId();
const long PlayerPanel::ID_MOVE_BOTTOM = wxNewId();

wxBEGIN_EVENT_TABLE(PlayerPanel, PagePanel)
    EVT_DATAVIEW_ITEM_ACTIVATED(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnItemActivated)
    EVT_DATAVIEW_SELECTION_CHANGED(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnSelectionChanged)
    EVT_BUTTON(wxID_SAVE, PlayerPanel::OnSave)
    EVT_BUTTON(PlayerPanel::ID_MOVE_TOP, PlayerPanel::OnMoveTop)
    EVT_BUTTON(PlayerPanel::ID_MOVE_UP, PlayerPanel::OnMoveUp)
    EVT_BUTTON(PlayerPanel::ID_MOVE_DOWN, PlayerPanel::OnMoveDown)
    EVT_BUTTON(PlayerPanel::ID_MOVE_BOTTOM, PlayerPanel::OnMoveBottom)
    EVT_BUTTON(wxID_PROPERTIES, PlayerPanel::OnInfo)
    EVT_BUTTON(wxID_DELETE, PlayerPanel::OnDelete)
    EVT_BUTTON(wxID_ABOUT, PlayerPanel::OnAbout)
wxEND_EVENT_TABLE()

namespace {

// The path a save dialog answered. GTK may leave GetPath() empty while the
// folder and the name are set.
wxString ChosenPath(const wxFileDialog& dialog)
{
    const wxString path = dialog.GetPath();
    // With the folder /tmp and the name a.mp3, an empty path becomes /tmp/a.mp3.
    return path.empty() ? wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath() : path;
}

}  // namespace

PlayerPanel::PlayerPanel(wxWindow* parent, player::Player& model) : PagePanel(parent, "Lecture"), m_model(model)
{
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);
    m_player = new SoundPlayerPanel(this, ID_PLAYER, m_model);
    pageSizer->Add(m_player, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    pageSizer->Add(row, 1, wxEXPAND | wxALL, 0);

    auto* listBox = new wxStaticBoxSizer(wxVERTICAL, this, "PlayList :");
    SongListView::Options options;
    options.name = "Liste de lecture";
    options.renamable = true;
    options.reorderable = true;
    m_list = new SongListView(this, ID_PLAYLIST, options);
    m_list->SetRenameHandler([this](SongId id, const wxString& title) { return RenameSong(id, title); });
    // The song keeps playing wherever it goes.
    m_list->SetDropHandler([this](SongId id, int onto) { m_model.Drop(m_model.IndexOf(id), onto); });
    // Key events do not rise to the parent window as button events do, so the page listens on the
    // list itself instead of through the event table.
    m_list->Bind(wxEVT_KEY_DOWN, &PlayerPanel::OnListKey, this);
    listBox->Add(m_list, 1, wxEXPAND | wxALL, 5);
    row->Add(listBox, 1, wxEXPAND | wxALL, 5);

    auto* commands = new wxStaticBoxSizer(wxVERTICAL, this, "Gestion Playlist :");
    // GTK draws the label up to the frame's edge when the column is just as wide.
    commands->SetMinSize(wxSize(commands->GetStaticBox()->GetBestSize().x + 10, -1));
    m_btnTop = MakePictureButton(this, ID_MOVE_TOP, top_xpm, top_disabled_xpm, top_hover_xpm,
                              L"Déplacer au sommet de la liste");
    m_btnUp = MakePictureButton(this, ID_MOVE_UP, up_xpm, up_disabled_xpm, up_hover_xpm,
                             L"Déplacer d'un cran vers le haut");
    // Bottom is created before down to follow the rows laid out below: creation order is also the
    // Tab order.
    m_btnBottom = MakePictureButton(this, ID_MOVE_BOTTOM, bottom_xpm, bottom_disabled_xpm, bottom_hover_xpm,
                                 L"Déplacer au fond de la liste");
    m_btnDown = MakePictureButton(this, ID_MOVE_DOWN, down_xpm, down_disabled_xpm, down_hover_xpm,
                               L"Déplacer d'un cran vers le bas");
    m_btnInfo = new wxButton(this, wxID_PROPERTIES, "Infos");
    m_btnDelete = new wxButton(this, wxID_DELETE, "Effacer");
    m_btnSave = new wxButton(this, wxID_SAVE, "Enregistrer");
    m_btnAbout = new wxButton(this, wxID_ABOUT, "A propos...");

    auto* upRow = new wxBoxSizer(wxHORIZONTAL);
    upRow->Add(m_btnTop, 0, wxEXPAND | wxRIGHT, 5);
    upRow->Add(m_btnUp, 0, wxEXPAND | wxLEFT, 5);
    commands->Add(upRow, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* downRow = new wxBoxSizer(wxHORIZONTAL);
    downRow->Add(m_btnBottom, 0, wxEXPAND | wxRIGHT, 5);
    downRow->Add(m_btnDown, 0, wxEXPAND | wxLEFT, 5);
    commands->Add(downRow, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    for (wxButton* button : {m_btnInfo, m_btnDelete, m_btnSave, m_btnAbout})
        commands->Add(button, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    row->Add(commands, 0, wxEXPAND | wxRIGHT | wxTOP | wxBOTTOM, 5);

    SetSizer(pageSizer, true);
    TieLabel(listBox->GetStaticBox(), {m_list});
    TieLabel(commands->GetStaticBox(),
             {m_btnTop, m_btnUp, m_btnBottom, m_btnDown, m_btnInfo, m_btnDelete, m_btnSave, m_btnAbout});
    // Connected only now that the list and the buttons exist, since OnPlayerChanged uses them all.
    m_modelConnection = m_model.Connect(*this);
    m_player->InitSound();  // on failure the player has said so; the list works without sound
    UpdateButtons();
}

PlayerPanel::~PlayerPanel()
{
    // The base class would destroy the children only after this class's members are gone.
    // Disconnecting and destroying them here lets both happen while the members that the list's
    // handlers reach through the page still exist.
    m_modelConnection.Disconnect();
    // The player panel goes while the page still hears nothing of it.
    DestroyChildren();
}

int PlayerPanel::GetCurrent() const
{
    return m_model.Current();
}

// `what` is a set of bits, so one call can report several changes. The rebuild comes before the
// step is handled, so that the row to select is already in the list.
void PlayerPanel::OnPlayerChanged(unsigned what)
{
    using namespace player::change;
    if (what & (kSongs | kCurrent | kPlayback | kArrival)) {
        ShowSongs();
        UpdateButtons();
    }
    // Next and previous show the song they went to.
    if (what & kStepped && m_model.Current() >= 0) {
        m_list->SelectRow(m_model.Current());
        // The keyboard goes to the list as well, so the arrow keys carry on from the song now
        // playing.
        m_list->SetFocus();
        UpdateButtons();
    }
}

// Builds all the rows afresh from the model on each call, so no row keeps a state from before. The
// state text joins up to two parts: the current song paused while 40 % has arrived reads "en
// pause, chargement 40 %".
void PlayerPanel::ShowSongs()
{
    std::vector<SongRow> rows;
    for (int index = 0; index < m_model.Count(); ++index) {
        SongRow row;
        row.id = m_model.IdAt(index);
        row.title = m_model.SongAt(index).Title();
        row.current = index == m_model.Current();
        // Said in words too, for whoever does not see the bold italic.
        if (row.current)
            row.state = m_model.IsPaused() ? "en pause" : m_model.PlaybackOn() ? "en lecture" : "courant";
        // Likewise for whoever does not see the dim colour of an arriving song.
        const int arrived = m_model.ArrivalPercent(index);
        // Tested before the arrival figure, so a dropped song reads as missing whatever percentage
        // the model gives for it.
        if (m_model.SongAt(index).GetState() == SongState::Dropped) {
            // Kept from an earlier run without all its bytes: its file went.
            row.arriving = true;
            row.state = row.state.empty() ? L"fichier manquant" : row.state + L", fichier manquant";
        } else if (arrived != -1) {
            // Only -1 means that nothing is arriving; 0 is a real figure and shows as "chargement
            // 0 %".
            row.arriving = true;
            const wxString arrival = wxString::Format("chargement %d %%", arrived);
            row.state = row.state.empty() ? arrival : row.state + ", " + arrival;
        }
        rows.push_back(row);
    }
    m_list->ShowRows(rows);
}

// Takes the count and the selection from the list, not from the model, so after a change of songs
// it must run after ShowSongs. With three rows and the first selected, only the downward moves are
// enabled; with a single row, none of the four is.
void PlayerPanel::UpdateButtons()
{
    const int count = m_list->RowCount();
    const int selected = m_list->SelectedRow();
    const bool any = selected != -1;
    const bool notFirst = any && count > 1 && selected != 0;
    const bool notLast = any && count > 1 && selected != count - 1;
    m_btnTop->Enable(notFirst);
    m_btnUp->Enable(notFirst);
    m_btnDown->Enable(notLast);
    m_btnBottom->Enable(notLast);
    // The test of `any` comes first so that IsComplete is not asked about row -1.
    const bool complete = any && m_model.IsComplete(selected);
    m_btnInfo->Enable(complete);
    m_btnDelete->Enable(any);
    m_btnSave->Enable(complete);
}

void PlayerPanel::OnItemActivated(wxDataViewEvent&)
{
    // The selected song: a double click selects what it activates, and
    // Enter activates the selection.
    const int selected = m_list->SelectedRow();
    if (selected == -1)
        return;
    // Without a handler from SetFetchAgain, a dropped song goes to Activate like the others.
    if (m_fetchAgain && m_model.SongAt(selected).GetState() == SongState::Dropped)
        m_fetchAgain(m_model.IdAt(selected));  // its file went: loaded anew
    else
        m_model.Activate(selected);  // the current song neither restarts nor resumes
}

void PlayerPanel::OnSelectionChanged(wxDataViewEvent& event)
{
    UpdateButtons();
    // Passed on, so that other handlers of the selection still see it.
    event.Skip();
}

void PlayerPanel::OnListKey(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    // The modifiers must match exactly: Shift+Delete or Ctrl+Alt+Up falls through to the list.
    if (modifiers == wxMOD_NONE && (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)) {
        // OnDelete does not read its event, so an empty one will do.
        wxCommandEvent none;
        OnDelete(none);
    } else if (modifiers == wxMOD_ALT && (key == WXK_UP || key == WXK_NUMPAD_UP)) {
        MoveSelected(PlaylistMove::Up);
    } else if (modifiers == wxMOD_ALT && (key == WXK_DOWN || key == WXK_NUMPAD_DOWN)) {
        MoveSelected(PlaylistMove::Down);
    } else {
        // The list's own keys, such as the plain arrows, work only because what is not handled
        // here is skipped.
        event.Skip();
    }
}

void PlayerPanel::MoveSelected(PlaylistMove move)
{
    const int selected = m_list->SelectedRow();
    if (selected == -1)
        return;
    // Taken before the move, because the row number then belongs to another song: moving row 2 up
    // by one puts the song at row 1, and the id finds it there.
    const SongId id = m_list->SelectedSong();
    m_model.Move(selected, move);
    m_list->SelectRow(m_model.IndexOf(id));
    UpdateButtons();
    // After a click on a button the focus returns to the list, so Alt+Up or Alt+Down can continue
    // the move.
    m_list->SetFocus();
}

void PlayerPanel::OnMoveTop(wxCommandEvent&)
{
    MoveSelected(PlaylistMove::Top);
}

void PlayerPanel::OnMoveUp(wxCommandEvent&)
{
    MoveSelected(PlaylistMove::Up);
}

void PlayerPanel::OnMoveDown(wxCommandEvent&)
{
    MoveSelected(PlaylistMove::Down);
}

void PlayerPanel::OnMoveBottom(wxCommandEvent&)
{
    MoveSelected(PlaylistMove::Bottom);
}

// Called by the list with the title typed in. The result tells whether the model took the new
// title; false also covers a song that has left the playlist and a title that asks for a save.
bool PlayerPanel::RenameSong(SongId id, const wxString& title)
{
    const int index = m_model.IndexOf(id);
    if (index == -1)
        return false;
    // Such a title is a command rather than a name: it opens the save dialog and is not given to
    // the model.
    if (IsSaveLabel(title)) {
        // Once the edit is over; the song keeps its name whatever the
        // dialog's outcome.
        CallAfter([this, id] {
            // Looked up again because the song may have been deleted or moved before this delayed
            // call runs. The call is queued on the page and is dropped if the page goes first.
            const int song = m_model.IndexOf(id);
            if (song != -1)
                SaveSong(song);
        });
        return false;
    }
    return m_model.Rename(index, title);
}

void PlayerPanel::OnSave(wxCommandEvent&)
{
    const int selected = m_list->SelectedRow();
    if (selected != -1)
        SaveSong(selected);
}

void PlayerPanel::SaveSong(int index)
{
    const SongRecord& record = m_model.SongAt(index);
    // Checked here although the save button is disabled for an incomplete song, because a rename
    // can lead here for any song.
    if (!m_model.IsComplete(index)) {
        wxMessageBox(L"\"" + record.Title() + L"\" n'est pas encore chargé en entier : il pourra être enregistré "
                     L"une fois son chargement terminé.", "Enregistrer", wxOK | wxICON_INFORMATION);
        return;
    }
    // The dialog itself asks before an existing file is replaced.
    wxFileDialog dialog(this, "Enregistrement au format mp3", wxEmptyString, record.Title(),
                        "Fichiers mp3|*.mp3", wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!WriteSongFile(ChosenPath(dialog), *record.bytes))
        wxMessageBox(L"Erreur lors de la création du fichier...", "Erreur", wxOK | wxICON_EXCLAMATION);
}

void PlayerPanel::OnInfo(wxCommandEvent&)
{
    const int selected = m_list->SelectedRow();
    if (selected == -1 || !m_model.IsComplete(selected))
        return;  // an arriving song's URL is still the loader's
    const SongRecord& record = m_model.SongAt(selected);
    // The text is put together before the box opens, so the record is not read while the box runs
    // its event loop.
    wxMessageBox(SongInfoText(record.Title(), record.FileUrl(), record.bytes->Size()), "Infos fichiers",
                 wxOK | wxCENTRE);
}

void PlayerPanel::OnDelete(wxCommandEvent&)
{
    const int selected = m_list->SelectedRow();
    if (selected == -1)
        return;
    // Read before the question, while the selection is still the song that the question names.
    const SongId id = m_list->SelectedSong();
    const int answer = wxMessageBox("Supprimer \"" + m_model.SongAt(selected).Title() + "\" de la playlist ?",
                                    "Confirmation", wxYES_NO | wxICON_QUESTION);
    if (answer != wxYES)
        return;
    // The question ran the event loop: the song is found again by its id.
    m_model.Delete(m_model.IndexOf(id));
}

void PlayerPanel::OnAbout(wxCommandEvent&)
{
    AboutDlg dialog(GetGrandParent());  // the main window, above the notebook
    // Returns once the box is closed, so the dialog can live on the stack.
    dialog.ShowModal();
}
