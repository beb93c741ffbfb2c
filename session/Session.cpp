/*
 * Joins the load queue, the player, the sound output and the library into one session. The queue
 * owns the song records and the player refers to them, so a song in the playlist is deleted
 * through the player, whose delete handler passes it on to the queue. Loader callbacks run on
 * other threads: they copy what they need and post it, and the posted work then updates the
 * player, the keeper and the views on the owner's thread. The list of announced loads, the pending
 * renames and the views are touched there, without locks.
 */
#include "session/Session.h"

#include "library/LibraryPaths.h"
#include "library/Settings.h"
#include "loading/LoadQueue.h"
#include "model/FileBytes.h"
#include "model/GrowingBytes.h"
#include "net/ModuleHttpLibrary.h"
#include "player/EngineSoundOutput.h"
#include "player/Player.h"
#include "session/LibraryKeeper.h"
#include "session/WxDispatcher.h"

#include <algorithm>

namespace {

// A copy of its own for the other thread: the copy is all that crosses.
wxString Copy(const wxString& text)
{
    // Building from the raw characters forces a new buffer, even where the string class lets
    // copies share one.
    return wxString(text.wc_str());
}

}  // namespace

// Members are built in the order the class declares them, each from earlier ones: the weak
// reference from the strong one, the sound from the dispatcher, the player from the sound. The
// cast to LoadListener is made here because that base is private, so make_unique could not convert
// the pointer itself.
Session::Session(SessionOptions options)
    : m_ownDispatcher(options.dispatcher ? nullptr : std::make_unique<WxDispatcher>()),
      m_dispatcher(options.dispatcher ? *options.dispatcher : *m_ownDispatcher),
      m_http(options.http ? *options.http : ModuleHttpLibrary()),
      m_self(std::make_shared<Session*>(this)), m_alive(m_self),
      m_sound(std::make_unique<player::EngineSoundOutput>(m_dispatcher, options.engine)),
      m_player(std::make_unique<player::Player>(*m_sound)),
      m_queue(std::make_unique<LoadQueue>(m_http, static_cast<LoadListener*>(this), SteadyLoadClock(),
                                          options.loadWaiter ? options.loadWaiter : TokenLoadWaiter()))
{
    m_library = std::move(options.library);
    if (m_library) {
        // Songs queued before the library is read must not take kept ids.
        KeepSongIdsAbove(m_library->highestAtOpen);
        m_keeper = std::make_unique<LibraryKeeper>(*m_library, *m_player);
        // Each song in a file of its own, named by its id.
        m_queue->SetSongBytesMaker([folder = m_library->Folder()](SongId id, std::string* error) {
            return std::shared_ptr<SongBytes>(
                FileBytes::Create(library::SongFilePath(folder, id), FileBytes::IfPresent::Truncate, error));
        });
        // `this` serves only to reach the dispatcher, and the destructor removes the handler
        // before the session's members go. What runs later on the owner's thread goes through
        // `alive` instead, as the session may have ended by then.
        m_library->SetFailureHandler([alive = m_alive, this](const std::string& why) {
            m_dispatcher.Post([alive, why] {
                if (const auto session = alive.lock())
                    if ((*session)->m_onLibraryFailure)
                        (*session)->m_onLibraryFailure(wxString::FromUTF8(why));
            });
        });
    }
    // The playlist deletes songs through the queue that owns them.
    m_player->SetDeleteHandler([this](SongId id) {
        m_queue->Delete(id);
        if (m_keeper)
            m_keeper->Deleted(id);
    });
}

Session::~Session()
{
    // Work already posted does nothing from here on.
    m_self.reset();
    if (m_keeper)
        m_keeper->KeepPosition();
    // The loads end (their threads joined) and the songs go; then the
    // model, which no longer names them, and the sound, whose engine thread
    // ends with it.
    m_queue.reset();
    // Before the player, because the keeper holds a reference to it and a connection to its
    // notifications.
    m_keeper.reset();
    m_player.reset();
    m_sound.reset();
    // Every change queued is written, then the library closes.
    if (m_library)
        m_library->SetFailureHandler(nullptr);
    m_library.reset();
    // Last, since the sound output and the library's failure handler both post through the
    // dispatcher.
    m_ownDispatcher.reset();
}

template <typename Work>
void Session::OnOwnerThread(Work work)
{
    // The weak reference is locked when the work runs, not when it is posted. Progress posted just
    // before the session ends therefore finds nothing to lock and is dropped, without touching the
    // members already released.
    m_dispatcher.Post([self = m_alive, work = std::move(work)] {
        if (const auto session = self.lock())
            work(**session);
    });
}

SongId Session::Load(const wxString& title, const wxString& entryId)
{
    // A loader may take the song as soon as it is queued, but its news is posted to this thread
    // and waits until Load returns. The keeper and the views thus hear of the queueing before any
    // start or find.
    const SongId id = m_queue->Enqueue(title, entryId);
    if (m_keeper)
        m_keeper->Queued(id, entryId, title);
    m_listed.push_back({id, entryId, title});
    m_views.ForEach([&](LoadView& view) { view.LoadQueued(id, title); });
    return id;
}

PlaceOfSong Session::WhereIs(const wxString& title, const wxString& entryId) const
{
    const auto same = [&](const wxString& otherEntry, const wxString& otherTitle) {
        return otherEntry == entryId && otherTitle == title;
    };
    // A playlist song with its file wins at once, then a listed load, and only then one whose file
    // is missing. If song 4 is Dropped in the playlist and song 9 is queued for the same entry and
    // title, the answer is Queue with 9, so no third copy is loaded. Zero stands for none found.
    SongId fileMissing = 0;
    for (int index = 0; index < m_player->Count(); ++index) {
        const SongRecord& record = m_player->SongAt(index);
        if (!same(record.entryId, record.queuedTitle))
            continue;
        if (record.GetState() != SongState::Dropped)
            return {SongPlace::Playlist, record.id};
        fileMissing = record.id;
    }
    // A song without its file may be loading again already.
    for (const Listed& load : m_listed)
        if (same(load.entryId, load.title))
            return {SongPlace::Queue, load.song};
    if (fileMissing != 0)
        return {SongPlace::FileMissing, fileMissing};
    return {};
}

PlaceOfSong Session::LoadOnce(const wxString& title, const wxString& entryId)
{
    const PlaceOfSong there = WhereIs(title, entryId);
    switch (there.place) {
    case SongPlace::Playlist:
    case SongPlace::Queue: return there;
    // Nowhere together with an id tells the caller that this call queued a new load, as against
    // one that was there before.
    case SongPlace::FileMissing: return {SongPlace::Nowhere, FetchAgain(there.song)};
    case SongPlace::Nowhere: break;
    }
    return {SongPlace::Nowhere, Load(title, entryId)};
}

bool Session::Withdraw(SongId song)
{
    // The queue decides first, and a refusal leaves the list, the library and the playlist as they
    // were.
    if (!m_queue->Withdraw(song))
        return false;
    Unlist(song);
    if (m_keeper)
        m_keeper->Ended(song);
    Drop(song);
    m_views.ForEach([&](LoadView& view) { view.LoadWithdrawn(song); });
    return true;
}

void Session::Unlist(SongId song)
{
    m_listed.erase(std::remove_if(m_listed.begin(), m_listed.end(), [song](const Listed& load) { return load.song == song; }),
                   m_listed.end());
}

SongId Session::FetchAgain(SongId song)
{
    const int index = m_player->IndexOf(song);
    if (index == -1)
        return 0;
    const SongRecord& record = m_player->SongAt(index);
    // Copied before the delete, which has the queue destroy the record that `record` refers to.
    // The new load goes under the queued title, so that WhereIs still recognises the song. Queued
    // as "A" and renamed "B", it loads as "A" and becomes "B" again in Found.
    const wxString title = record.Title(), entryId = record.entryId, queuedTitle = record.queuedTitle;
    m_player->Delete(index);
    const SongId again = Load(queuedTitle, entryId);
    // Found again, it keeps the name the user gave it.
    if (title != queuedTitle)
        m_renameWhenFound[again] = title;
    return again;
}

void Session::KeepSettings(std::map<std::string, std::string> values)
{
    if (m_keeper)
        m_keeper->KeepSettings(std::move(values));
}

void Session::SetLibraryFailureHandler(std::function<void(const wxString&)> handler)
{
    m_onLibraryFailure = std::move(handler);
}

void Session::Restore(std::function<void()> done)
{
    if (!m_library)
        return;
    // `done` travels with the contents to the owner's thread and runs after PutBack; if the
    // session has ended by then, neither happens.
    m_library->Read([this, alive = m_alive, done = std::move(done)](library::LibraryContents contents) mutable {
        // On the library's thread: the session may have gone meanwhile.
        m_dispatcher.Post([alive, contents = std::move(contents), done = std::move(done)]() mutable {
            if (const auto session = alive.lock()) {
                (*session)->PutBack(std::move(contents));
                if (done)
                    done();
            }
        });
    });
}

namespace {

// A song's record as it was kept: its bytes in its file, whole or as far as
// they were known written; one whose file is gone holds nothing, broken off.
std::unique_ptr<SongRecord> KeptRecord(const std::string& folder, const library::StoredSong& kept)
{
    using library::StoredState;
    const std::string path = library::SongFilePath(folder, kept.id);
    std::shared_ptr<SongBytes> bytes;
    SongState state = SongState::Queued;
    switch (kept.state) {
    case StoredState::Waiting:
        bytes = FileBytes::Create(path, FileBytes::IfPresent::Truncate, nullptr);
        break;
    case StoredState::Partial:
        bytes = FileBytes::Resume(path, kept.durableBytes, nullptr);
        state = SongState::Arriving;
        break;
    case StoredState::Complete:
        bytes = FileBytes::Checked(path, kept.durableBytes);  // checked as the library was read
        state = SongState::Loaded;
        break;
    case StoredState::Missing:
        state = SongState::Dropped;
        break;
    }
    // Bytes that could not be reopened turn a Partial or Complete song into a Dropped one, with an
    // empty, failed buffer in place of its file. A Waiting song is left out of this: it had no
    // bytes to lose and stays Queued.
    if (!bytes && state != SongState::Queued) {
        bytes = std::make_shared<GrowingBytes>();
        bytes->Fail();
        state = SongState::Dropped;  // shown, and fetched again on demand
    }
    auto song = std::make_unique<SongRecord>(kept.id, wxString::FromUTF8(kept.entryId),
                                             wxString::FromUTF8(kept.queuedTitle), std::move(bytes));
    if (!kept.title.empty())
        song->Rename(wxString::FromUTF8(kept.title));
    song->SetFileUrl(wxString::FromUTF8(kept.fileUrl));
    song->SetAnswer({kept.size, kept.validators.etag, kept.validators.lastModified});
    song->SetState(state);
    return song;
}

}  // namespace

void Session::PutBack(library::LibraryContents contents)
{
    KeepSongIdsAbove(contents.highestId);
    const auto& settings = contents.settings;
    m_player->SetVolume(static_cast<int>(library::SettingNumber(settings, LibraryKeeper::kVolume, player::Player::kDefaultVolume)));

    // Songs queued in this run before the library was read are in it too:
    // they are this run's already.
    const auto thisRuns = [this](const library::StoredSong& kept) { return m_queue->Holds(kept.id); };
    // These plain pointers stay valid while ownership moves from the map to the queue, because
    // moving a unique_ptr does not move the record.
    std::vector<SongRecord*> playlist;
    std::map<SongId, std::unique_ptr<SongRecord>> records;
    for (const library::StoredSong& kept : contents.playlist) {
        if (thisRuns(kept))
            continue;
        auto record = KeptRecord(m_library->Folder(), kept);
        playlist.push_back(record.get());
        records.emplace(kept.id, std::move(record));
    }
    int current = -1;
    const auto currentId = static_cast<SongId>(library::SettingNumber(settings, LibraryKeeper::kCurrent, 0));
    for (size_t i = 0; i < playlist.size(); ++i)
        if (playlist[i]->id == currentId)
            current = static_cast<int>(i);
    // The position counts only if its song was found. With songs 3, 7 and 9 and 7 kept as current,
    // the index is 1 and the kept position applies, raised to 0 if negative; with 8 kept, the
    // index stays -1 and the position is 0.
    const unsigned position = current >= 0 ? static_cast<unsigned>(std::max(0LL, library::SettingNumber(settings, LibraryKeeper::kPosition, 0))) : 0;

    // The loads in their order, then the songs of the playlist that load no more.
    for (const library::StoredSong& kept : contents.loads) {
        if (thisRuns(kept))
            continue;
        // A song may be both in the playlist and among the loads. It must then be the same record
        // in both, or the player would show one that receives no bytes.
        auto found = records.find(kept.id);
        std::unique_ptr<SongRecord> record = found != records.end() ? std::move(found->second) : KeptRecord(m_library->Folder(), kept);
        const wxString title = record->Title();
        const SongId id = record->id;
        m_listed.push_back({id, record->entryId, record->queuedTitle});
        m_queue->Adopt(std::move(record), true);
        // The entry now holds an empty pointer, which the loop below would otherwise hand to the
        // queue.
        if (found != records.end())
            records.erase(found);
        m_views.ForEach([&](LoadView& view) { view.LoadQueued(id, title); });
    }
    for (auto& [id, record] : records)
        m_queue->Adopt(std::move(record), false);

    // Only now does the queue own each record the player is given. The keeper takes its snapshot
    // after this, so that it matches the restored playlist.
    m_player->Restore(playlist, current, position);
    if (m_keeper)
        m_keeper->Restored();
}

void Session::Drop(SongId song)
{
    // Deleting through the player also reaches the queue and the keeper, by way of the delete
    // handler; the other branch goes to the queue directly.
    const int index = m_player->IndexOf(song);
    if (index == -1)
        m_queue->Delete(song);  // deleted meanwhile, or never found: the queue's alone
    else
        m_player->Delete(index);  // the player moves on or stops if it was current
}

void Session::Started(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id, title = song.Title()](Session& session) {
        session.m_views.ForEach([&](LoadView& view) { view.LoadStarted(loader, id, title); });
    });
}

void Session::Found(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        // Its bytes begin to arrive: it joins the playlist.
        if (SongRecord* record = session.m_queue->Find(id)) {
            // Renamed before it is added, so the playlist first shows the song under the name the
            // user gave it.
            const auto renamed = session.m_renameWhenFound.find(id);
            if (renamed != session.m_renameWhenFound.end()) {
                record->Rename(renamed->second);
                session.m_renameWhenFound.erase(renamed);
            }
            session.m_player->Add(*record);
            if (session.m_keeper)
                session.m_keeper->Found(*record);
        }
        session.m_views.ForEach([&](LoadView& view) { view.LoadFound(loader, id); });
    });
}

void Session::Progress(int loader, SongId song, int percent)
{
    OnOwnerThread([loader, song, percent](Session& session) {
        session.m_player->SongArrived(song, percent);
        if (session.m_keeper)
            if (const SongRecord* record = session.m_queue->Find(song))
                session.m_keeper->Arrived(*record);
        session.m_views.ForEach([&](LoadView& view) { view.LoadProgress(loader, song, percent); });
    });
}

void Session::Status(int loader, SongId song, const wxString& text)
{
    OnOwnerThread([loader, song, text = Copy(text)](Session& session) {
        session.m_views.ForEach([&](LoadView& view) { view.LoadStatus(loader, song, text); });
    });
}

void Session::Finished(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        // Off the list first: from here on WhereIs finds the song through the playlist, not as a
        // queued load.
        session.Unlist(id);
        session.m_player->SongComplete(id);
        if (session.m_keeper)
            if (const SongRecord* record = session.m_queue->Find(id))
                session.m_keeper->Finished(*record);
        session.m_views.ForEach([&](LoadView& view) { view.LoadFinished(loader, id); });
    });
}

void Session::Failed(int loader, const SongRecord& song, const wxString& reason)
{
    // Copied on the loader's thread, since Drop deletes the record before the views are told how
    // to load it again.
    LoadOrder again{Copy(song.queuedTitle), Copy(song.entryId)};
    OnOwnerThread([loader, id = song.id, title = song.Title(), reason = Copy(reason), again](Session& session) {
        session.Unlist(id);
        if (session.m_keeper)
            session.m_keeper->Ended(id);
        session.Drop(id);
        session.m_views.ForEach([&](LoadView& view) { view.LoadFailed(loader, id, title, reason, again); });
    });
}

void Session::Changed(int loader, const SongRecord& song, const wxString&)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        // Its file changed on the server since the bytes kept were sent: the
        // song starts over from nothing, under the name it was given.
        session.Unlist(id);
        if (session.m_keeper)
            session.m_keeper->Ended(id);
        // The views hear the old load end before FetchAgain announces its successor: song 5
        // cancelled, then perhaps song 8 queued. A song no longer in the playlist is deleted from
        // the queue and not loaded again.
        session.m_views.ForEach([&](LoadView& view) { view.LoadCancelled(loader, id); });
        if (session.m_player->IndexOf(id) != -1)
            session.FetchAgain(id);
        else
            session.m_queue->Delete(id);
    });
}

void Session::Cancelled(int loader, const SongRecord& song)
{
    OnOwnerThread([loader, id = song.id](Session& session) {
        session.Unlist(id);
        if (session.m_keeper)
            session.m_keeper->Ended(id);
        // The song leaves before the views are told, so a view that asks WhereIs from
        // LoadCancelled no longer finds this one.
        session.Drop(id);
        session.m_views.ForEach([&](LoadView& view) { view.LoadCancelled(loader, id); });
    });
}
