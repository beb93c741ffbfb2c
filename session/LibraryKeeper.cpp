/*
 * Turns what happens to the playlist and to each load into jobs posted to the library. The session
 * reports the stages of a load by direct calls, while changes of playlist, current song and volume
 * come through the player's notifications and are compared with the values last seen. The jobs
 * carry copies of ids, strings and sizes rather than a SongRecord, which may be gone when they
 * run. Restored has to follow the refilling of the player, or what was just read would pass for a
 * change.
 */
#include "session/LibraryKeeper.h"

#include "player/Player.h"

#include <string>

namespace {

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

library::Validators StoredValidators(const FileAnswer& answer)
{
    return {answer.etag, answer.lastModified};
}

}  // namespace

LibraryKeeper::LibraryKeeper(library::Library& library, player::Player& player)
    : m_library(library), m_player(player), m_connection(player.Connect(*this)), m_current(player.CurrentId()),
      m_position(player.PositionMs()), m_volume(player.Volume())
{
    // From what the player holds (its defaults, before the library is read
    // back): only changes are written, so none overwrites what was kept.
}

void LibraryKeeper::Restored()
{
    m_order.clear();
    m_titles.clear();
    for (int i = 0; i < m_player.Count(); ++i) {
        const SongRecord& song = m_player.SongAt(i);
        m_order.push_back(song.id);
        m_titles[song.id] = song.Title();
        // With these known, a resumed load that is answered with the same validators does not make
        // Arrived start the song over.
        m_answers[song.id] = StoredValidators(song.Answer());
    }
    m_current = m_player.CurrentId();
    m_position = m_player.PositionMs();
    m_volume = m_player.Volume();
}

void LibraryKeeper::Queued(SongId song, const wxString& entryId, const wxString& title)
{
    library::StoredSong stored;
    stored.id = song;
    stored.entryId = Utf8(entryId);
    stored.queuedTitle = Utf8(title);
    stored.title = stored.queuedTitle;
    m_library.Post([stored](library::LibraryStore& store) { return store.AddLoad(stored); });
}

void LibraryKeeper::Found(const SongRecord& song)
{
    // Only the address is passed on here; size and validators follow through StartOver, once
    // Arrived sees an answer.
    m_library.Post([id = song.id, url = Utf8(song.FileUrl())](library::LibraryStore& store) {
        return store.Found(id, url, 0, {});
    });
}

void LibraryKeeper::Arrived(const SongRecord& song)
{
    // The file's first answer, or a new one after it changed on the server:
    // its bytes start from nothing, with what validates a later resume.
    const FileAnswer answer = song.Answer();
    const library::Validators validators = StoredValidators(answer);
    auto known = m_answers.find(song.id);
    // An answer with neither validators nor size counts as none yet and leaves the recorded
    // validators alone.
    const bool answered = !answer.etag.empty() || !answer.lastModified.empty() || answer.size != 0;
    // With etag "a" recorded, an answer of "a" goes straight to Durable, while "b" posts StartOver
    // first. The new validators are remembered at once, so the next call with "b" does not start
    // over again.
    if (answered && (known == m_answers.end() || !(known->second == validators))) {
        m_answers[song.id] = validators;
        m_library.Post([id = song.id, size = answer.size, validators](library::LibraryStore& store) {
            return store.StartOver(id, size, validators);
        });
    }
    m_library.Post([id = song.id, held = song.bytes->Size()](library::LibraryStore& store) {
        return store.Durable(id, held);
    });
}

void LibraryKeeper::Finished(const SongRecord& song)
{
    m_library.Post([id = song.id, size = song.bytes->Size(), url = Utf8(song.FileUrl())](library::LibraryStore& store) {
        return store.Complete(id, size, url);
    });
}

void LibraryKeeper::Ended(SongId song)
{
    m_library.Post([song](library::LibraryStore& store) { return store.LoadEnded(song); });
}

void LibraryKeeper::Deleted(SongId song)
{
    m_answers.erase(song);
    m_library.Post([song](library::LibraryStore& store) { return store.Delete(song); });
}

void LibraryKeeper::KeepPosition()
{
    KeepSettings({{kCurrent, std::to_string(m_player.CurrentId())},
                  {kPosition, std::to_string(m_player.PositionNow())}});
}

void LibraryKeeper::OnPlayerChanged(unsigned what)
{
    using namespace player::change;
    if (what & kSongs)
        KeepPlaylist();
    std::map<std::string, std::string> settings;
    // Song and position are written as a pair even if one alone changed, so that a position is not
    // kept beside another song's id.
    if (m_player.CurrentId() != m_current || m_player.PositionMs() != m_position) {
        m_current = m_player.CurrentId();
        m_position = m_player.PositionMs();
        settings[kCurrent] = std::to_string(m_current);
        settings[kPosition] = std::to_string(m_position);
    }
    if (m_player.Volume() != m_volume) {
        m_volume = m_player.Volume();
        settings[kVolume] = std::to_string(m_volume);
    }
    if (!settings.empty())
        KeepSettings(std::move(settings));
}

void LibraryKeeper::KeepPlaylist()
{
    std::vector<SongId> order;
    order.reserve(static_cast<size_t>(m_player.Count()));
    std::map<SongId, wxString> titles;
    for (int i = 0; i < m_player.Count(); ++i) {
        const SongRecord& song = m_player.SongAt(i);
        order.push_back(song.id);
        const wxString title = song.Title();
        // Kept as queued until renamed (a song fetched again keeps its name).
        const auto known = m_titles.find(song.id);
        // A title seen before is compared with the one last seen, a new song's with its title as
        // queued: queued as "A" and joining as "B", it is written as renamed.
        if (known != m_titles.end() ? known->second != title : title != song.queuedTitle)
            m_library.Post([id = song.id, title = Utf8(title)](library::LibraryStore& store) {
                return store.Rename(id, title);
            });
        titles[song.id] = title;
    }
    // Songs found join the end as the library adds them: only a move or a
    // drop changes the order kept.
    const bool appended = order.size() >= m_order.size() && std::equal(m_order.begin(), m_order.end(), order.begin());
    // After {1, 2}, the list {1, 2, 3} counts as appended and posts nothing, while {2, 1} or {1}
    // posts the whole order. The size is tested first because std::equal would read past the end
    // of a shorter new list.
    if (!appended)
        m_library.Post([order](library::LibraryStore& store) { return store.SetPlaylistOrder(order); });
    m_order = std::move(order);
    m_titles = std::move(titles);
}

void LibraryKeeper::KeepSettings(std::map<std::string, std::string> values)
{
    m_library.Post([values = std::move(values)](library::LibraryStore& store) { return store.SetSettings(values); });
}
