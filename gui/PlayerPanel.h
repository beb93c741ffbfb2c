#pragma once
#include "gui/PagePanel.h"
#include "model/PlaylistLogic.h"
#include "model/SongRecord.h"
#include "player/PlayerObserver.h"

#include <functional>
#include <map>
#include <memory>

class wxBitmapButton;
class wxButton;
class wxDataViewEvent;
class wxKeyEvent;
class SongListView;
class SoundPlayerPanel;

namespace player {
class Player;
class EngineSoundOutput;
}  // namespace player

// Third page: the sound player on top, the playlist and its commands below.
// Both show the player model that this page holds; each playlist row names
// its song by the song's id. The playlist's keys: Enter plays, F2 renames,
// Delete deletes (after asking), Alt+Up/Down move the song; its rows can be
// dragged to a new place.
class PlayerPanel : public PagePanel, private player::PlayerObserver
{
public:
    explicit PlayerPanel(wxWindow* parent);
    ~PlayerPanel() override;

    static const long ID_PLAYER;
    static const long ID_PLAYLIST;
    static const long ID_MOVE_UP;
    static const long ID_MOVE_DOWN;
    static const long ID_MOVE_TOP;
    static const long ID_MOVE_BOTTOM;

    // Appends a song, which its owner keeps until the song deleter is
    // called with its id; the first song of an empty playlist waits in the
    // player, not playing. A song not yet Loaded shows its bytes arriving
    // until ShowComplete.
    void AddSong(SongRecord& record);
    // How far an arriving song has arrived; nothing for another song.
    void ShowArrival(SongId id, int percent);
    // An arriving song's bytes are all there: an ordinary row.
    void ShowComplete(SongId id);
    // Takes out a song whose load failed or was cancelled (the player moves
    // on or stops if it was current); false when the playlist lacks it.
    bool DropSong(SongId id);
    // Frees the record of a song deleted from the playlist, once the player
    // no longer holds it.
    void SetSongDeleter(std::function<void(SongId)> deleter);

    int GetCurrent() const;
    SongListView* GetList() const { return m_list; }
    SoundPlayerPanel* GetPlayer() const { return m_player; }
    player::Player& GetModel() const { return *m_model; }

private:
    void OnPlayerChanged(unsigned what) override;
    // Makes the list's rows the model's songs, in the model's order, the
    // current one marked.
    void ShowSongs();
    void UpdateButtons();
    // Every byte of song `index` is there and known to be: "Infos" and
    // "Enregistrer" act on it.
    bool IsComplete(int index) const;
    void MoveSelected(PlaylistMove move);
    bool RenameSong(SongId id, const wxString& title);
    void SaveSong(int index);

    void OnItemActivated(wxDataViewEvent& event);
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

    std::unique_ptr<player::EngineSoundOutput> m_sound;
    std::unique_ptr<player::Player> m_model;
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
    // The songs whose bytes still arrive, with their percentage.
    std::map<SongId, int> m_arriving;

    wxDECLARE_EVENT_TABLE();
};
