#pragma once
// One listening session, apart from any window: the load queue that owns
// every song, the player model that plays them and the sound output under
// it, connected to one another. The windows and the media controls are
// given the session: they show it and call it. The queue's news and the
// sound engine's events reach the model on the owner's thread (the GUI
// thread in the program) through a dispatcher; a song joins the playlist
// once its file is found, shows its bytes arriving, and leaves it again if
// its load fails or is cancelled.
#include "library/Library.h"
#include "loading/LoadClock.h"
#include "loading/LoadListener.h"
#include "model/ObserverList.h"
#include "session/LoadView.h"
#include "sound/Engine.h"

#include <memory>
#include <vector>

class Dispatcher;
class HttpLibrary;
class LibraryKeeper;
class LoadQueue;

namespace player {
class EngineSoundOutput;
class Player;
}  // namespace player

struct SessionOptions
{
    // Where the queue's news and the engine's events are handed over; null:
    // the toolkit's event loop, on the thread that makes the session.
    Dispatcher* dispatcher = nullptr;
    // What the loads and searches fetch with; null: libcurl's module,
    // loaded by the first request.
    HttpLibrary* http = nullptr;
    // The sound engine's audio library, clock and tap.
    sound::EngineOptions engine;
    // How the loaders pause before they try a request again; empty: for
    // real (a cancel ends the pause at once).
    LoadWaiter loadWaiter;
    // Where the songs, the playlist and the settings are kept between runs;
    // null: nothing is kept, songs' bytes stay in memory.
    std::unique_ptr<library::Library> library;
};

// Where a title asked for is already: nowhere, in the playlist (its file
// found: arriving or whole), in the queue (waiting for a loader, or looked
// for), or in the playlist without its file ("fichier manquant").
enum class SongPlace { Nowhere, Playlist, Queue, FileMissing };

struct PlaceOfSong
{
    SongPlace place = SongPlace::Nowhere;
    SongId song = 0;  // the song there; for a load just queued, the new one

    bool operator==(const PlaceOfSong& other) const { return place == other.place && song == other.song; }
};

class Session : private LoadListener
{
public:
    explicit Session(SessionOptions options = {});
    // Keeps the place in the current song, ends every load at once (those
    // under way resume next time) and lets go of the sound; nothing it
    // posted runs afterwards; everything kept is written before it returns.
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    LoadQueue& Queue() const { return *m_queue; }
    HttpLibrary& Http() const { return m_http; }
    player::Player& Player() const { return *m_player; }
    player::EngineSoundOutput& Sound() const { return *m_sound; }

    // `view` hears the queue's news until the connection goes.
    [[nodiscard]] Connection ConnectLoads(LoadView& view) { return m_views.Connect(view); }

    // Queues the load of the entry `entryId` titled `title` (and keeps it).
    SongId Load(const wxString& title, const wxString& entryId);

    // Where the entry `entryId` titled `title` is already. A song is known
    // by its entry and its title as queued: renamed in the playlist, it is
    // still the same song. One whose load failed or was cancelled, or that
    // was taken out of the queue or deleted, is gone (Nowhere): it may load
    // again.
    PlaceOfSong WhereIs(const wxString& title, const wxString& entryId) const;
    // Loads the entry unless it is there already, and answers where it is.
    // A song of the playlist without its file is fetched again (FetchAgain)
    // rather than added twice. Nowhere: loaded, the new song
    // given.
    PlaceOfSong LoadOnce(const wxString& title, const wxString& entryId);
    // Takes song `song` out of the queue while it waits for a loader; the
    // views hear LoadWithdrawn. One the playlist shows already (kept from
    // the last run with part of its bytes) leaves it, as a cancelled load
    // does. False, doing nothing, once a loader has it (its load ends
    // through the queue's Cancel) or when it is no longer queued.
    bool Withdraw(SongId song);

    // The library, null when nothing is kept.
    library::Library* Library() const { return m_library.get(); }
    // Reads what the library kept (on its thread), then puts it back on the
    // owner's thread: the playlist at the song and place it was left, the
    // volume, the loads in their order (those broken off go on from their
    // bytes). `done`, if given, runs once it is back. Nothing without a library.
    void Restore(std::function<void()> done = nullptr);
    // A song kept without its file (or with part of it gone): it leaves the
    // playlist and is loaded again, joining the playlist's end once found.
    // Answers the new song's id; 0 when `song` is not in the playlist.
    SongId FetchAgain(SongId song);
    // Kept with the others: the window's own (its size, the page shown...).
    void KeepSettings(std::map<std::string, std::string> values);
    // Told on the owner's thread, once a run of writes starts failing, why
    // (French): what was kept before stays, and the run goes on.
    void SetLibraryFailureHandler(std::function<void(const wxString&)> handler);

private:
    // On a loader's thread: each call copies what it says and posts it.
    void Started(int loader, const SongRecord& song) override;
    void Found(int loader, const SongRecord& song) override;
    void Progress(int loader, SongId song, int percent) override;
    void Status(int loader, SongId song, const wxString& text) override;
    void Finished(int loader, const SongRecord& song) override;
    void Failed(int loader, const SongRecord& song, const wxString& reason) override;
    void Cancelled(int loader, const SongRecord& song) override;
    void Changed(int loader, const SongRecord& song, const wxString& reason) override;

    // Runs `work` on the owner's thread, unless the session has gone.
    template <typename Work>
    void OnOwnerThread(Work work);
    // A load that failed or was cancelled: its song leaves the playlist, or
    // goes at once when the playlist never had it.
    void Drop(SongId song);
    void PutBack(library::LibraryContents contents);
    // A load told queued whose end is now told (or that was taken out).
    void Unlist(SongId song);

    std::unique_ptr<Dispatcher> m_ownDispatcher;
    Dispatcher& m_dispatcher;
    HttpLibrary& m_http;
    // Posted work holds it weakly: gone, the work does nothing. The
    // loaders copy only the weak reference, which never changes while they
    // run; the destructor lets go of the strong one.
    std::shared_ptr<Session*> m_self;
    const std::weak_ptr<Session*> m_alive;
    std::unique_ptr<player::EngineSoundOutput> m_sound;
    std::unique_ptr<player::Player> m_player;
    std::unique_ptr<LoadQueue> m_queue;
    ObserverList<LoadView> m_views;
    // The loads the views were told of and whose end they were not told
    // yet, as queued: what WhereIs finds in the queue.
    struct Listed
    {
        SongId song;
        wxString entryId;
        wxString title;
    };
    std::vector<Listed> m_listed;
    std::function<void(const wxString&)> m_onLibraryFailure;
    // Songs fetched again that were renamed: their names once found.
    std::map<SongId, wxString> m_renameWhenFound;
    // Gone before the library, after the queue and the model.
    std::unique_ptr<library::Library> m_library;
    std::unique_ptr<LibraryKeeper> m_keeper;
};
