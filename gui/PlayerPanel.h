#pragma once
#include "gui/PagePanel.h"
#include "model/PlaylistLogic.h"
#include "model/SongRecord.h"

#include <functional>
#include <map>

class wxBitmapButton;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxSysColourChangedEvent;
class SoundPlayerPanel;

// Third page: the sound player on top, the playlist and its commands below.
// Each playlist item holds its song's id; the records belong to the load
// queue, which deletes them when the playlist asks.
class PlayerPanel : public PagePanel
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

    // Appends a loaded song (not owned; it lives until the song deleter
    // frees it); the first song of an empty playlist goes into the player,
    // ready, not playing.
    void AddSong(SongRecord& record);
    // What frees a song deleted from the playlist (by its owner).
    void SetSongDeleter(std::function<void(SongId)> deleter) { m_deleteSong = std::move(deleter); }

    int GetCurrent() const { return m_current; }
    wxListCtrl* GetList() const { return m_list; }
    SoundPlayerPanel* GetPlayer() const { return m_player; }

private:
    void UpdateButtons();
    void UpdateItemStyles();
    // Widens the column to the longest title, the current one in its font.
    void FitColumn();
    SongRecord* RecordAt(long item) const;
    long SelectedItem() const;
    void LoadIntoPlayer(long item);
    void SelectAndFocus(long item);
    // Makes `item` current and selected, playing it if the player was.
    void StepTo(int item);
    void MoveSelected(PlaylistMove move);
    void SaveSong(long item);

    void OnItemActivated(wxListEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);
    void OnPlayerSongEnd(wxCommandEvent& event);
    void OnPlayerNext(wxCommandEvent& event);
    void OnPlayerPrevious(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnMoveTop(wxCommandEvent& event);
    void OnMoveUp(wxCommandEvent& event);
    void OnMoveDown(wxCommandEvent& event);
    void OnMoveBottom(wxCommandEvent& event);
    void OnInfo(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnThemeChanged(wxSysColourChangedEvent& event);

    std::map<SongId, SongRecord*> m_songs;  // the playlist's songs, by id
    std::function<void(SongId)> m_deleteSong;
    int m_current;
    SoundPlayerPanel* m_player;
    wxListCtrl* m_list;
    wxBitmapButton* m_btnTop;
    wxBitmapButton* m_btnUp;
    wxBitmapButton* m_btnDown;
    wxBitmapButton* m_btnBottom;
    wxButton* m_btnDelete;
    wxButton* m_btnInfo;
    wxButton* m_btnAbout;
    wxButton* m_btnSave;

    wxDECLARE_EVENT_TABLE();
};
