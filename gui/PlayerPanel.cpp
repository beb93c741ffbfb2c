#include "gui/PlayerPanel.h"

#include "gui/AboutDlg.h"
#include "gui/AccessibleName.h"
#include "gui/PictureButton.h"
#include "gui/SoundPlayerPanel.h"
#include "model/SongFile.h"
#include "model/TextContrast.h"
#include "player/Player.h"
#include "player/SdlSoundOutput.h"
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

PlayerPanel::PlayerPanel(wxWindow* parent)
    : PagePanel(parent, "Lecture"), m_sound(std::make_unique<player::SdlSoundOutput>()),
      m_model(std::make_unique<player::Player>(*m_sound))
{
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);
    m_player = new SoundPlayerPanel(this, ID_PLAYER, *m_model);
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
    SetAccessibleName(m_list, "Liste de lecture");
    TieLabel(listBox->GetStaticBox(), {m_list});
    TieLabel(commands->GetStaticBox(),
             {m_btnTop, m_btnUp, m_btnBottom, m_btnDown, m_btnInfo, m_btnDelete, m_btnSave, m_btnAbout});
    m_model->AddObserver(*this);
    m_player->InitSound();  // on failure the player has said so; the list works without sound
    UpdateButtons();
}

PlayerPanel::~PlayerPanel()
{
    m_model->RemoveObserver(*this);
    // The player panel goes while the model it shows is still there.
    DestroyChildren();
}

void PlayerPanel::SetSongDeleter(std::function<void(SongId)> deleter)
{
    m_model->SetDeleteHandler(std::move(deleter));
}

int PlayerPanel::GetCurrent() const
{
    return m_model->Current();
}

SongId PlayerPanel::IdAt(long item) const
{
    return static_cast<SongId>(m_list->GetItemData(item));
}

long PlayerPanel::ItemOf(SongId id) const
{
    return m_list->FindItem(-1, static_cast<wxUIntPtr>(id));
}

long PlayerPanel::SelectedItem() const
{
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void PlayerPanel::SelectAndFocus(long item)
{
    const long state = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    m_list->SetItemState(item, state, state);
}

void PlayerPanel::AddSong(SongRecord& record)
{
    m_model->Add(record);
}

void PlayerPanel::OnPlayerChanged(unsigned what)
{
    using namespace player::change;
    if (what & kSongs) {
        ShowSongs();
        UpdateButtons();
    }
    if (what & (kSongs | kCurrent | kPlayback))
        UpdateItemStyles();
    // Next and previous show the song they went to.
    if (what & kStepped && m_model->Current() >= 0) {
        SelectAndFocus(m_model->Current());
        m_list->SetFocus();
        UpdateButtons();
    }
}

void PlayerPanel::ShowSongs()
{
    const int count = m_model->Count();
    bool same = m_list->GetItemCount() <= count;
    for (int item = 0; same && item < m_list->GetItemCount(); ++item)
        same = IdAt(item) == m_model->IdAt(item);
    if (!same) {
        // Moved or deleted: the list is made again, its selection kept.
        const long selected = SelectedItem();
        const SongId selectedId = selected == -1 ? 0 : IdAt(selected);
        m_list->DeleteAllItems();
        for (int item = 0; item < count; ++item) {
            m_list->InsertItem(item, m_model->SongAt(item).title);
            m_list->SetItemPtrData(item, static_cast<wxUIntPtr>(m_model->IdAt(item)));
        }
        const int kept = m_model->IndexOf(selectedId);
        if (kept != -1)
            m_list->SetItemState(kept, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        return;
    }
    // Songs appended, titles changed.
    for (int item = 0; item < count; ++item) {
        const wxString& title = m_model->SongAt(item).title;
        if (item >= m_list->GetItemCount()) {
            m_list->InsertItem(item, title);
            m_list->SetItemPtrData(item, static_cast<wxUIntPtr>(m_model->IdAt(item)));
        } else if (m_list->GetItemText(item) != title) {
            m_list->SetItemText(item, title);
        }
    }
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
        const bool current = item == m_model->Current();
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
    m_model->Activate(int(event.GetIndex()));  // the current song neither restarts nor resumes
}

void PlayerPanel::OnSelectionChanged(wxListEvent&)
{
    UpdateButtons();
}

void PlayerPanel::MoveSelected(PlaylistMove move)
{
    const long selected = SelectedItem();
    if (selected == -1)
        return;
    const SongId id = IdAt(selected);
    m_model->Move(int(selected), move);
    SelectAndFocus(ItemOf(id));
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
    // The list would write the label itself only after this handler: the
    // model's change writes it now, so that the column fits the new title.
    m_model->Rename(int(item), label);
}

void PlayerPanel::OnSave(wxCommandEvent&)
{
    const long selected = SelectedItem();
    if (selected != -1)
        SaveSong(selected);
}

void PlayerPanel::SaveSong(long item)
{
    const SongRecord& record = m_model->SongAt(int(item));
    wxFileDialog dialog(this, "Enregistrement au format mp3", wxEmptyString, m_list->GetItemText(item),
                        "Fichiers mp3|*.mp3", wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                        wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!WriteSongFile(ChosenPath(dialog), record.data.GetData(), record.data.GetDataLen()))
        wxMessageBox(L"Erreur lors de la création du fichier...", "Erreur", wxOK | wxICON_EXCLAMATION);
}

void PlayerPanel::OnInfo(wxCommandEvent&)
{
    const long selected = SelectedItem();
    if (selected == -1)
        return;
    const SongRecord& record = m_model->SongAt(int(selected));
    wxMessageBox(SongInfoText(record.title, record.url, record.data.GetDataLen()), "Infos fichiers",
                 wxOK | wxCENTRE);
}

void PlayerPanel::OnDelete(wxCommandEvent&)
{
    const long selected = SelectedItem();
    if (selected == -1)
        return;
    const SongId id = IdAt(selected);
    const int answer = wxMessageBox("Supprimer \"" + m_model->SongAt(int(selected)).title + "\" de la playlist ?",
                                    "Confirmation", wxYES_NO | wxICON_QUESTION);
    if (answer != wxYES)
        return;
    // The question ran the event loop: the song is found again by its id.
    m_model->Delete(m_model->IndexOf(id));
}

void PlayerPanel::OnAbout(wxCommandEvent&)
{
    AboutDlg dialog(GetGrandParent());  // the main window, above the notebook
    dialog.ShowModal();
}
