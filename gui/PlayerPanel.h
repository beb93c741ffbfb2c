#pragma once
#include <functional>
#include "gui/PagePanel.h"
#include "model/ObserverList.h"
#include "model/PlaylistLogic.h"
#include "model/SongRecord.h"
#include "player/PlayerObserver.h"

class wxBitmapButton;
class wxButton;
class wxDataViewEvent;
class wxKeyEvent;
class SongListView;
class SoundPlayerPanel;

namespace player {
class Player;
}  // namespace player

// Third page: the sound player on top, the playlist and its commands below.
// Both show the player model they are given; each playlist row names its
// song by the song's id. The playlist's keys: Enter plays, F2 renames,
// Delete deletes (after asking), Alt+Up/Down move the song; its rows can be
// dragged to a new place.
class PlayerPanel : public PagePanel, private player::PlayerObserver
{
public:
    // `model` outlives the page.
    PlayerPanel(wxWindow* parent, player::Player& model);
    ~PlayerPanel() override;

    static const long ID_PLAYER;
    static const long ID_PLAYLIST;
    static const long ID_MOVE_UP;
    static const long ID_MOVE_DOWN;
    static const long ID_MOVE_TOP;
    static const long ID_MOVE_BOTTOM;

    int GetCurrent() const;
    SongListView* GetList() const { return m_list; }
    SoundPlayerPanel* GetPlayer() const { return m_player; }
    player::Player& GetModel() const { return m_model; }
    // What activating a song whose file went does: fetch it again.
    void SetFetchAgain(std::function<void(SongId)> fetch) { m_fetchAgain = std::move(fetch); }

private:
    void OnPlayerChanged(unsigned what) override;
    // Makes the list's rows the model's songs, in the model's order, the
    // current one marked.
    void ShowSongs();
    void UpdateButtons();
    void MoveSelected(PlaylistMove move);
    bool RenameSong(SongId id, const wxString& title);
    void SaveSong(int index);

    void OnItemActivated(wxDataViewEvent& event);
    std::function<void(SongId)> m_fetchAgain;
    void OnSelectionChanged(wxDataViewEvent& event);
    void OnListKey(wxKeyEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnMoveTop(wxCommandEvent& event);
    void OnMoveUp(wxCommandEvent& event);
    void OnMoveDown(wxCommandEvent& event);
    void OnMoveBottom(wxCommandEvent& event);
    void OnInfo(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);

    player::Player& m_model;
    SoundPlayerPanel* m_player;
    SongListView* m_list;
    wxBitmapButton* m_btnTop;
    wxBitmapButton* m_btnUp;
    wxBitmapButton* m_btnDown;
    wxBitmapButton* m_btnBottom;
    wxButton* m_btnDelete;
    wxButton* m_btnInfo;
    wxButton* m_btnAbout;
    wxButton* m_btnSave;
    Connection m_modelConnection;

    wxDECLARE_EVENT_TABLE();
};
