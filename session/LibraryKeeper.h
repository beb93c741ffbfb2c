#pragma once
// Keeps the library in step with the session: what the user does to the
// playlist (order, titles, the current song and its place, the volume) and
// what becomes of each load, each change queued to the library's thread as
// one transaction. Lives on the session's owner thread.
#include "library/Library.h"
#include "model/ObserverList.h"
#include "model/SongRecord.h"
#include "player/PlayerObserver.h"

#include <map>
#include <vector>

namespace player {
class Player;
}

class LibraryKeeper : private player::PlayerObserver
{
public:
    // Setting names of the kept values.
    static constexpr const char* kVolume = "volume";
    static constexpr const char* kCurrent = "current";
    static constexpr const char* kPosition = "position";

    LibraryKeeper(library::Library& library, player::Player& player);

    library::Library& Library() const { return m_library; }

    // The playlist as read from the library: what is kept already.
    void Restored();
    // A load queued: kept as waiting, behind the others.
    void Queued(SongId song, const wxString& entryId, const wxString& title);
    // Its file found: it joins the playlist's end.
    void Found(const SongRecord& song);
    // More of its bytes are in its file.
    void Arrived(const SongRecord& song);
    // Every byte is on disk.
    void Finished(const SongRecord& song);
    // A load that failed or was cancelled: it leaves the queue.
    void Ended(SongId song);
    // Out of the playlist: its row and file go.
    void Deleted(SongId song);
    // The place in the current song, as it is now (the session ends).
    void KeepPosition();
    // Settings of the session's owner (the window's size...), with the others.
    void KeepSettings(std::map<std::string, std::string> values);

private:
    void OnPlayerChanged(unsigned what) override;
    void KeepPlaylist();

    library::Library& m_library;
    player::Player& m_player;
    Connection m_connection;
    // What the library holds already, to write only what changed.
    std::vector<SongId> m_order;
    std::map<SongId, wxString> m_titles;
    std::map<SongId, library::Validators> m_answers;
    SongId m_current;
    unsigned m_position;
    int m_volume;
};
