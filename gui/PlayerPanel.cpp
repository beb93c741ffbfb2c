#include "gui/PlayerPanel.h"

#include "gui/AboutDlg.h"
#include "gui/PictureButton.h"
#include "gui/PlayerEvents.h"
#include "gui/SoundPlayerPanel.h"
#include "model/SongFile.h"
#include "model/SongRecord.h"
#include "model/TextContrast.h"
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
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>

// Identifiers come before the event table that copies them.
const long PlayerPanel::ID_PLAYER = wxNewId();
const long PlayerPanel::ID_PLAYLIST = wxNewId();
const long PlayerPanel::ID_MOVE_UP = wxNewId();
const long PlayerPanel::ID_MOVE_DOWN = wxNewId();
const long PlayerPanel::ID_MOVE_TOP = wxNewId();
const long PlayerPanel::ID_MOVE_BOTTOM = wxNewId();

wxBEGIN_EVENT_TABLE(PlayerPanel, PagePanel)
    EVT_LIST_ITEM_ACTIVATED(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnItemActivated)
    EVT_LIST_ITEM_SELECTED(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnSelectionChanged)
    EVT_LIST_ITEM_DESELECTED(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnSelectionChanged)
    EVT_LIST_END_LABEL_EDIT(PlayerPanel::ID_PLAYLIST, PlayerPanel::OnEndLabelEdit)
    EVT_COMMAND(PlayerPanel::ID_PLAYER, EVT_PLAYER_SONG_END, PlayerPanel::OnPlayerSongEnd)
    EVT_COMMAND(PlayerPanel::ID_PLAYER, EVT_PLAYER_NEXT, PlayerPanel::OnPlayerNext)
    EVT_COMMAND(PlayerPanel::ID_PLAYER, EVT_PLAYER_PREVIOUS, PlayerPanel::OnPlayerPrevious)
    EVT_BUTTON(wxID_SAVE, PlayerPanel::OnSave)
    EVT_BUTTON(PlayerPanel::ID_MOVE_TOP, PlayerPanel::OnMoveTop)
    EVT_BUTTON(PlayerPanel::ID_MOVE_UP, PlayerPanel::OnMoveUp)
    EVT_BUTTON(PlayerPanel::ID_MOVE_DOWN, PlayerPanel::OnMoveDown)
    EVT_BUTTON(PlayerPanel::ID_MOVE_BOTTOM, PlayerPanel::OnMoveBottom)
    EVT_BUTTON(wxID_PROPERTIES, PlayerPanel::OnInfo)
    EVT_BUTTON(wxID_DELETE, PlayerPanel::OnDelete)
    EVT_BUTTON(wxID_ABOUT, PlayerPanel::OnAbout)
    EVT_SYS_COLOUR_CHANGED(PlayerPanel::OnThemeChanged)
wxEND_EVENT_TABLE()

namespace {

// The path a save dialog answered. GTK may leave GetPath() empty while the
// folder and the name are set.
wxString ChosenPath(const wxFileDialog& dialog)
{
    const wxString path = dialog.GetPath();
    return path.empty() ? wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath() : path;
}

}  // namespace

PlayerPanel::PlayerPanel(wxWindow* parent) : PagePanel(parent, "Lecture"), m_current(-1)
{
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);
    m_player = new SoundPlayerPanel(this, ID_PLAYER);
    m_player->SetButtonsState(0);
    pageSizer->Add(m_player, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    pageSizer->Add(row, 1, wxEXPAND | wxALL, 0);

    auto* listBox = new wxStaticBoxSizer(wxVERTICAL, this, "PlayList :");
    m_list = new wxListCtrl(this, ID_PLAYLIST, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_EDIT_LABELS | wxLC_NO_HEADER | wxLC_SINGLE_SEL, wxDefaultValidator,
                            "listCtrl");
    m_list->InsertColumn(0, "FileName", wxLIST_FORMAT_LEFT);
    m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    listBox->Add(m_list, 1, wxEXPAND | wxALL, 5);
    row->Add(listBox, 1, wxEXPAND | wxALL, 5);

    auto* commands = new wxStaticBoxSizer(wxVERTICAL, this, "Gestion Playlist :");
    // GTK draws the label up to the frame's edge when the column is just as wide.
    commands->SetMinSize(wxSize(commands->GetStaticBox()->GetBestSize().x + 10, -1));
    m_btnTop = MakePictureButton(this, ID_MOVE_TOP, top_xpm, top_disabled_xpm, top_hover_xpm,
                              L"Déplacer au sommet de la liste");
    m_btnUp = MakePictureButton(this, ID_MOVE_UP, up_xpm, up_disabled_xpm, up_hover_xpm,
                             L"Déplacer d'un cran vers le haut");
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
    m_current = -1;
    m_player->InitSound();  // on failure the player has said so; the list works without sound
    UpdateButtons();
}

PlayerPanel::~PlayerPanel() = default;

SongRecord* PlayerPanel::RecordAt(long item) const
{
    return m_songs.at(static_cast<SongId>(m_list->GetItemData(item)));
}

long PlayerPanel::SelectedItem() const
{
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void PlayerPanel::LoadIntoPlayer(long item)
{
    SongRecord* record = RecordAt(item);
    m_player->SetSound(static_cast<const char*>(record->data.GetData()),
                       static_cast<unsigned>(record->data.GetDataLen()), record->title);
}

void PlayerPanel::SelectAndFocus(long item)
{
    const long state = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    m_list->SetItemState(item, state, state);
}

void PlayerPanel::AddSong(SongRecord& record)
{
    m_songs[record.id] = &record;
    const long item = m_list->InsertItem(m_list->GetItemCount(), record.title);
    m_list->SetItemData(item, static_cast<wxUIntPtr>(record.id));
    if (m_list->GetItemCount() == 1) {
        LoadIntoPlayer(0);  // ready, not playing
        m_current = 0;
    }

    const int count = m_list->GetItemCount();
    unsigned mask = 0;
    // Without a sound system play can do nothing, and there is nothing to
    // stop while the current song is one the player refused.
    if (count > 0 && m_player->IsSoundStarted())
        mask |= PLAYER_BTN_PLAY;
    if (m_player->IsLoaded() && (m_player->IsPlaying() || m_player->IsPaused()))
        mask |= PLAYER_BTN_STOP;
    if (count > 1)
        mask |= PLAYER_BTN_PREVIOUS | PLAYER_BTN_NEXT;
    m_player->SetButtonsState(mask);
    UpdateButtons();
    UpdateItemStyles();
}

void PlayerPanel::UpdateButtons()
{
    const int count = m_list->GetItemCount();
    const long selected = count > 0 ? SelectedItem() : -1;
    const bool any = selected != -1;
    const bool notFirst = any && count > 1 && selected != 0;
    const bool notLast = any && count > 1 && selected != count - 1;
    m_btnTop->Enable(notFirst);
    m_btnUp->Enable(notFirst);
    m_btnDown->Enable(notLast);
    m_btnBottom->Enable(notLast);
    m_btnInfo->Enable(any);
    m_btnDelete->Enable(any);
    m_btnSave->Enable(any);
}

void PlayerPanel::UpdateItemStyles()
{
    // Blue where blue reads on the theme's list, a lighter or darker blue where not.
    const wxColour background = m_list->GetBackgroundColour();
    const Rgb colour = CurrentSongColour({background.Red(), background.Green(), background.Blue()});
    const wxColour accent(colour.red, colour.green, colour.blue);
    for (int item = 0; item < m_list->GetItemCount(); ++item) {
        wxFont font = m_list->GetItemFont(item);
        if (!font.IsOk())
            font = m_list->GetFont();
        const bool current = item == m_current;
        font.SetStyle(current ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
        font.SetWeight(current ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        // Other songs take the list's own colour, the theme's.
        m_list->SetItemTextColour(item, current ? accent : m_list->GetForegroundColour());
        m_list->SetItemFont(item, font);
    }
    FitColumn();
}

void PlayerPanel::FitColumn()
{
    // The toolkit fits the column to the labels as drawn in the list's own
    // font; the current song is drawn wider, in bold italic.
    m_list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    int plain = 0, drawn = 0;
    for (int item = 0; item < m_list->GetItemCount(); ++item) {
        const wxString label = m_list->GetItemText(item);
        const wxFont font = m_list->GetItemFont(item);
        plain = std::max(plain, m_list->GetTextExtent(label).x);
        int width = 0, height = 0;
        m_list->GetTextExtent(label, &width, &height, nullptr, nullptr, font.IsOk() ? &font : nullptr);
        drawn = std::max(drawn, width);
    }
    if (drawn > plain)
        m_list->SetColumnWidth(0, m_list->GetColumnWidth(0) + drawn - plain);
}

void PlayerPanel::OnThemeChanged(wxSysColourChangedEvent& event)
{
    event.Skip();
    UpdateItemStyles();
}

void PlayerPanel::OnItemActivated(wxListEvent& event)
{
    const long item = event.GetIndex();
    if (item == m_current || item < 0)
        return;  // the current song neither restarts nor resumes
    m_current = item;
    LoadIntoPlayer(item);
    m_player->Play(true);
    UpdateItemStyles();
}

void PlayerPanel::OnSelectionChanged(wxListEvent&)
{
    UpdateButtons();
}

void PlayerPanel::OnPlayerNext(wxCommandEvent&)
{
    const int count = m_list->GetItemCount();
    if (count >= 2)
        StepTo(NextIndex(m_current, count));
}

void PlayerPanel::OnPlayerPrevious(wxCommandEvent&)
{
    const int count = m_list->GetItemCount();
    if (count >= 2)
        StepTo(PreviousIndex(m_current, count));
}

void PlayerPanel::StepTo(int item)
{
    const bool wasPlaying = m_player->IsPlaying();  // true while paused too
    m_current = item;
    LoadIntoPlayer(m_current);
    if (wasPlaying)
        m_player->Play(true);
    SelectAndFocus(m_current);
    UpdateItemStyles();
    m_list->SetFocus();
    UpdateButtons();
}

void PlayerPanel::OnPlayerSongEnd(wxCommandEvent&)
{
    const int count = m_list->GetItemCount();
    if (count == 0)
        return;
    // The run goes on past songs the player refuses, once round the list at
    // most. A single song starts again: the list repeats.
    for (int tried = 0; tried < count; ++tried) {
        if (count > 1) {
            m_current = NextIndex(m_current, count);
            LoadIntoPlayer(m_current);
        }
        if (m_player->Play(true))
            break;
    }
    UpdateItemStyles();
}

void PlayerPanel::MoveSelected(PlaylistMove move)
{
    const long selected = SelectedItem();
    const int count = m_list->GetItemCount();
    if (selected == -1 || (move == PlaylistMove::Top || move == PlaylistMove::Up ? selected == 0 : selected == count - 1))
        return;
    SongRecord* record = RecordAt(selected);
    m_list->DeleteItem(selected);
    const MovePlan plan = PlanMove(move, int(selected), m_current, count);
    const long item = m_list->InsertItem(plan.target, record->title);
    m_list->SetItemData(item, static_cast<wxUIntPtr>(record->id));
    m_current = plan.current;
    SelectAndFocus(item);
    UpdateItemStyles();
    UpdateButtons();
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

void PlayerPanel::OnEndLabelEdit(wxListEvent& event)
{
    // Escape ends the edit too; it changes nothing.
    if (event.IsEditCancelled())
        return;
    const long item = event.GetIndex();
    const wxString label = event.GetLabel();
    if (IsSaveLabel(label)) {
        SaveSong(item);
        event.Veto();  // the song keeps its name whatever the dialog's outcome
        return;
    }
    if (item == m_current)
        m_player->SetTitle(label);
    RecordAt(item)->title = label;
    // The list writes the label itself only after this handler: write it
    // now, so that the column fits the new title.
    m_list->SetItemText(item, label);
    FitColumn();
}

void PlayerPanel::OnSave(wxCommandEvent&)
{
    const long selected = SelectedItem();
    if (selected != -1)
        SaveSong(selected);
}

void PlayerPanel::SaveSong(long item)
{
    SongRecord* record = RecordAt(item);
    wxFileDialog dialog(this, "Enregistrement au format mp3", wxEmptyString, m_list->GetItemText(item),
                        "Fichiers mp3|*.mp3", wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!WriteSongFile(ChosenPath(dialog), record->data.GetData(), record->data.GetDataLen()))
        wxMessageBox(L"Erreur lors de la création du fichier...", "Erreur", wxOK | wxICON_EXCLAMATION);
}

void PlayerPanel::OnInfo(wxCommandEvent&)
{
    const long selected = SelectedItem();
    if (selected == -1)
        return;
    const SongRecord* record = RecordAt(selected);
    wxMessageBox(SongInfoText(record->title, record->url, record->data.GetDataLen()), "Infos fichiers",
                 wxOK | wxCENTRE);
}

void PlayerPanel::OnDelete(wxCommandEvent&)
{
    long selected = SelectedItem();
    if (selected == -1)
        return;
    const SongId song = RecordAt(selected)->id;
    const int answer = wxMessageBox("Supprimer \"" + RecordAt(selected)->title + "\" de la playlist ?",
                                    "Confirmation", wxYES_NO | wxICON_QUESTION);
    if (answer != wxYES)
        return;
    // The question ran the event loop; find the song again by its id.
    selected = m_list->FindItem(-1, static_cast<wxUIntPtr>(song));
    if (selected == -1)
        return;

    // The player lets go of the song's bytes before they are freed.
    if (m_list->GetItemCount() == 1) {
        m_player->Stop();
        m_player->SetSound(nullptr, 0, wxEmptyString);
        m_current = -1;
    } else if (selected == m_current) {
        wxCommandEvent none;
        OnPlayerNext(none);
    }
    m_list->DeleteItem(selected);
    m_songs.erase(song);
    if (m_deleteSong)
        m_deleteSong(song);
    if (m_current > selected)
        --m_current;
    UpdateItemStyles();
    UpdateButtons();
}

void PlayerPanel::OnAbout(wxCommandEvent&)
{
    AboutDlg dialog(GetGrandParent());  // the main window, above the notebook
    dialog.ShowModal();
}
