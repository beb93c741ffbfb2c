/*
 * Keeps songs and settings in SQLite and the song files in step with the rows. Open checks the
 * folder and the schema version before it changes the database, then hands over a ready store.
 * Each change goes through Write, which opens a transaction, or a savepoint when one is already
 * open, and calls of a Batch nest that way. Song files to remove wait in m_filesToRemove until the
 * outermost commit, so a rollback never brings back a row whose file it has deleted. Read compares
 * rows with files and writes back what differs.
 */
#include "library/LibraryStore.h"

#include "library/LibraryPaths.h"
#include "library/OwnFolder.h"
#include "library/Schema.h"
#include "library/SongFilesCheck.h"
#include "library/Sqlite.h"
#include "library/StoreErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace library {

namespace {

const char kDatabaseName[] = "/library.sqlite";
const int kBusyMilliseconds = 5000;
const char kUnknownSong[] = "chanson absente de la bibliothèque";

// The names kept in the state column. The schema's CHECK accepts these four alone, so a new state
// needs a schema step as well as a case here and in StateNamed.
const char* StateName(StoredState state)
{
    switch (state) {
    case StoredState::Waiting:
        return "waiting";
    case StoredState::Partial:
        return "partial";
    case StoredState::Complete:
        return "complete";
    case StoredState::Missing:
        return "missing";
    }
    return "waiting";
}

StoredState StateNamed(const std::string& name)
{
    if (name == "partial")
        return StoredState::Partial;
    if (name == "complete")
        return StoredState::Complete;
    if (name == "missing")
        return StoredState::Missing;
    return StoredState::Waiting;
}

// The songs with a place (non-zero) in `places`, in that order; moved out
// of `songs` when `take`, else copied.
std::vector<StoredSong> InOrder(std::vector<StoredSong>& songs, const std::vector<std::int64_t>& places, bool take)
{
    // Sorts indexes rather than songs, so each chosen song is moved or copied once. With places
    // {3, 0, 1} the result is song 2, then song 0; song 1 is left out.
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < songs.size(); ++i)
        if (places[i] != 0)
            placed.push_back(i);
    std::sort(placed.begin(), placed.end(), [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
    std::vector<StoredSong> ordered;
    ordered.reserve(placed.size());
    for (const std::size_t i : placed)
        ordered.push_back(take ? std::move(songs[i]) : songs[i]);
    return ordered;
}

}  // namespace

std::unique_ptr<LibraryStore> LibraryStore::Open(const std::string& folder, std::string* error)
{
    if (!MakeOwnFolder(folder, error))
        return nullptr;
    // SQLite opens a file it may not write read-only, without a word.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        *error = SystemErrorText(errno);
        return nullptr;
    }
    int code = SQLITE_OK;
    int systemError = 0;
    // NOFOLLOW refuses a database path that goes through a symbolic link. NOMUTEX drops SQLite's
    // own locking of the connection, which holds only while one thread at a time uses the store.
    std::unique_ptr<sql::Connection> db = sql::Connection::Open(
        folder + kDatabaseName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        &code, &systemError);
    if (!db) {
        *error = SqliteErrorText(nullptr, code, systemError);
        return nullptr;
    }
    // Another connection's lock is waited for up to 5000 ms before a call gives up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db->Handle(), kBusyMilliseconds);
    if (sqlite3_db_readonly(db->Handle(), "main") != 0) {
        *error = "fichier de la bibliothèque en lecture seule";
        return nullptr;
    }
    // Nothing is written before the version is known to be ours.
    const int version = SchemaVersion(*db, &code);
    if (version < 0) {
        *error = SqliteErrorText(db->Handle(), code);
        return nullptr;
    }
    if (version > LatestSchemaVersion()) {
        *error = kNewerLibrary;
        return nullptr;
    }
    if (!MakeOwnFolder(SongFolder(folder), error))
        return nullptr;
    {
        sql::Statement journal(*db, "PRAGMA journal_mode = WAL");
        code = journal.Step();
        if (code != SQLITE_ROW || journal.Text(0) != "wal") {
            *error = SqliteErrorText(db->Handle(), code == SQLITE_ROW ? SQLITE_CANTOPEN : code);
            return nullptr;
        }
    }
    // A commit waits for no sync (the log is synced at checkpoints): a power
    // cut may lose the last changes, never the database.
    code = db->Exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    // A new, empty database has version 0 and goes through every schema step; one already at the
    // latest version passes unchanged.
    if (code == SQLITE_OK)
        code = UpgradeSchema(*db, LatestSchemaVersion());
    if (code != SQLITE_OK) {
        *error = SqliteErrorText(db->Handle(), code);
        return nullptr;
    }
    return std::unique_ptr<LibraryStore>(new LibraryStore(folder, std::move(db)));
}

LibraryStore::LibraryStore(std::string folder, std::unique_ptr<sql::Connection> db)
    : m_folder(std::move(folder)), m_db(std::move(db))
{
}

// Defined here because the header only declares sql::Connection, and unique_ptr needs the whole
// type to delete it.
LibraryStore::~LibraryStore() = default;

// The text is taken at once, inside the failing step: the rollback that follows in Write is
// another call on the connection and would replace SQLite's own error.
bool LibraryStore::Fail(int sqliteCode)
{
    return Fail(SqliteErrorText(m_db->Handle(), sqliteCode));
}

bool LibraryStore::Fail(std::string text)
{
    m_error = std::move(text);
    return false;
}

// Only the outermost call begins and commits. BEGIN IMMEDIATE takes the write lock at the start,
// so a busy database shows before any work is done. Nested savepoints may share the name "step",
// since SQLite matches the most recent one. The work must leave m_depth as it found it and report
// failure by returning false, with m_error set.
bool LibraryStore::Write(const std::function<bool()>& work)
{
    const bool outermost = m_depth == 0;
    const std::size_t removalsBefore = m_filesToRemove.size();
    const int begun = m_db->Exec(outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT step");
    bool written = begun == SQLITE_OK || Fail(begun);
    if (written) {
        ++m_depth;
        written = work();
        --m_depth;
        if (written) {
            const int ended = m_db->Exec(outermost ? "COMMIT" : "RELEASE step");
            written = ended == SQLITE_OK || Fail(ended);
        }
        // On some errors, such as a full disk, SQLite may roll back by itself; autocommit is then
        // on again and a ROLLBACK would itself be an error. A COMMIT that failed as busy leaves
        // the transaction open, and it is ended here. For a savepoint, ROLLBACK TO undoes the
        // changes but keeps the savepoint, hence the RELEASE.
        if (!written && outermost && !sqlite3_get_autocommit(m_db->Handle()))
            m_db->Exec("ROLLBACK");
        else if (!written && !outermost)
            m_db->Exec("ROLLBACK TO step; RELEASE step");
    }
    if (!written) {
        // Forgets only the files this call queued. If a batch has queued one file and its second
        // step queues another and then fails, the size goes from 2 back to 1. The flag lets Batch
        // notice a failed step even when its caller ignored the result.
        m_filesToRemove.resize(removalsBefore);
        m_batchFailed = m_batchFailed || !outermost;
        return false;
    }
    // A nested call leaves its files queued: the batch around it can still be rolled back.
    if (outermost)
        RemoveSongFiles();
    return true;
}

void LibraryStore::RemoveSongFiles()
{
    // A file that stays is a stray for the next start's check.
    for (const SongId id : m_filesToRemove)
        unlink(SongFilePath(m_folder, id).c_str());
    m_filesToRemove.clear();
}

bool LibraryStore::ChangeSong(sql::Statement& statement)
{
    const int code = statement.Run();
    if (code != SQLITE_OK)
        return Fail(code);
    // SQLite counts the rows the WHERE matched, even when the new values equal the old ones, so 0
    // means that no song has this id.
    return sqlite3_changes(m_db->Handle()) > 0 || Fail(kUnknownSong);
}

LibraryContents LibraryStore::Read(SongId checkedUpTo)
{
    LibraryContents contents;
    std::vector<StoredSong> songs;
    std::vector<std::int64_t> playlistPlaces, loadPlaces;  // 0: not in that list
    // Places handed out by this store start at 1, which leaves 0 free to mean a null position.
    sql::Statement select(*m_db,
                          "SELECT id, entry_id, queued_title, title, file_url, size, etag, last_modified, state,"
                          " durable_bytes, coalesce(playlist_position, 0), coalesce(load_position, 0) FROM songs");
    int code;
    while ((code = select.Step()) == SQLITE_ROW) {
        StoredSong song;
        song.id = select.UInt(0);
        song.entryId = select.Text(1);
        song.queuedTitle = select.Text(2);
        song.title = select.Text(3);
        song.fileUrl = select.Text(4);
        song.size = select.UInt(5);
        song.validators = {select.Text(6), select.Text(7)};
        song.state = StateNamed(select.Text(8));
        song.durableBytes = select.UInt(9);
        songs.push_back(std::move(song));
        playlistPlaces.push_back(select.Int(10));
        loadPlaces.push_back(select.Int(11));
    }
    // A list cut short must not reach the file check: the files of the songs not read would look
    // like strays, with no row to keep them.
    if (code != SQLITE_DONE) {
        Fail(code);
        contents.notes.push_back("songs not read: " + m_error);
        return contents;
    }

    // The check corrects the songs in place and returns their indexes, so only those rows are
    // written. If that write fails, the caller still gets the corrected songs, with a note.
    const std::vector<std::size_t> changed = CheckSongFiles(m_folder, songs, &contents.notes, checkedUpTo);
    const bool fixed = changed.empty() || Write([&] {
        sql::Statement update(*m_db, "UPDATE songs SET state = ?2, durable_bytes = ?3 WHERE id = ?1");
        for (const std::size_t i : changed) {
            update.Bind(1, songs[i].id).Bind(2, std::string(StateName(songs[i].state))).Bind(3, songs[i].durableBytes);
            if (const int updated = update.Run(); updated != SQLITE_OK)
                return Fail(updated);
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            update.Reset();
        }
        return true;
    });
    if (!fixed)
        contents.notes.push_back("the check's changes not written: " + m_error);
    // The loads are copied before the playlist moves songs out: a Partial song can be in both
    // lists, and the other order would copy emptied songs.
    contents.loads = InOrder(songs, loadPlaces, false);
    contents.playlist = InOrder(songs, playlistPlaces, true);

    contents.settings = Settings();
    contents.highestId = HighestId();
    return contents;
}

// AUTOINCREMENT's sequence remembers deleted ids: with songs 1 to 5 stored and 5 deleted, it says
// 5 while the table's highest is 4, and 5 is returned. Each part has its own coalesce because
// SQLite's two-argument max is null as soon as one argument is. A library that never held a song
// gives 0.
SongId LibraryStore::HighestId()
{
    sql::Statement highest(*m_db, "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'songs'), 0),"
                                  " coalesce((SELECT max(id) FROM songs), 0))");
    return highest.Step() == SQLITE_ROW ? highest.UInt(0) : 0;
}

std::map<std::string, std::string> LibraryStore::Settings()
{
    std::map<std::string, std::string> values;
    sql::Statement settings(*m_db, "SELECT key, value FROM settings");
    while (settings.Step() == SQLITE_ROW)
        values[settings.Text(0)] = settings.Text(1);
    return values;
}

bool LibraryStore::AddLoad(const StoredSong& song)
{
    // SQLite's integers are signed: a larger id would sort below the others.
    if (song.id == 0 || song.id > static_cast<SongId>(std::numeric_limits<std::int64_t>::max()))
        return Fail("identifiant de chanson invalide");
    // The row starts as 'waiting' with no durable bytes, whatever state the given song carries,
    // and without a playlist position, which Found or Complete gives later. Its load position is
    // one past the highest: 5 after 4, or 1 in an empty queue.
    return Write([&] {
        sql::Statement insert(*m_db, "INSERT INTO songs (id, entry_id, queued_title, title, file_url, size, etag,"
                                     " last_modified, state, durable_bytes, load_position)"
                                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'waiting', 0,"
                                     " (SELECT coalesce(max(load_position), 0) + 1 FROM songs))");
        insert.Bind(1, song.id)
            .Bind(2, song.entryId)
            .Bind(3, song.queuedTitle)
            .Bind(4, song.title.empty() ? song.queuedTitle : song.title)
            .Bind(5, song.fileUrl)
            .Bind(6, song.size)
            .Bind(7, song.validators.etag)
            .Bind(8, song.validators.lastModified);
        const int code = insert.Run();
        if (code == SQLITE_CONSTRAINT_PRIMARYKEY)
            return Fail("chanson déjà dans la bibliothèque");
        return code == SQLITE_OK || Fail(code);
    });
}

bool LibraryStore::Found(SongId id, const std::string& fileUrl, std::uint64_t size, const Validators& validators)
{
    // The inner coalesce starts an empty playlist at 1, the outer one keeps the place of a song
    // already there. Neither durable_bytes nor load_position changes, so a resumed load keeps both
    // its bytes and its turn.
    return Write([&] {
        sql::Statement found(*m_db, "UPDATE songs SET state = 'partial', file_url = ?2, size = ?3, etag = ?4,"
                                    " last_modified = ?5, playlist_position = coalesce(playlist_position,"
                                    " (SELECT coalesce(max(playlist_position), 0) + 1 FROM songs)) WHERE id = ?1");
        found.Bind(1, id).Bind(2, fileUrl).Bind(3, size).Bind(4, validators.etag).Bind(5, validators.lastModified);
        return ChangeSong(found);
    });
}

bool LibraryStore::Durable(SongId id, std::uint64_t bytes)
{
    return Write([&] {
        sql::Statement durable(*m_db, "UPDATE songs SET durable_bytes = ?2 WHERE id = ?1");
        durable.Bind(1, id).Bind(2, bytes);
        return ChangeSong(durable);
    });
}

bool LibraryStore::Complete(SongId id, std::uint64_t bytes, const std::string& finalUrl)
{
    // A song completed without passing through Found still gets a playlist place here, so clearing
    // its load position cannot leave it in neither list.
    return Write([&] {
        sql::Statement complete(*m_db, "UPDATE songs SET state = 'complete', durable_bytes = ?2, file_url = ?3,"
                                       " load_position = NULL, playlist_position = coalesce(playlist_position,"
                                       " (SELECT coalesce(max(playlist_position), 0) + 1 FROM songs)) WHERE id = ?1");
        complete.Bind(1, id).Bind(2, bytes).Bind(3, finalUrl);
        return ChangeSong(complete);
    });
}

bool LibraryStore::StartOver(SongId id, std::uint64_t size, const Validators& validators)
{
    return Write([&] {
        sql::Statement again(*m_db, "UPDATE songs SET state = 'partial', durable_bytes = 0, size = ?2, etag = ?3,"
                                    " last_modified = ?4 WHERE id = ?1");
        again.Bind(1, id).Bind(2, size).Bind(3, validators.etag).Bind(4, validators.lastModified);
        return ChangeSong(again);
    });
}

bool LibraryStore::LoadEnded(SongId id)
{
    // The update comes first because it tells an unknown id, which fails, from a song that stays
    // in the playlist, for which the delete matches nothing. Both run in one transaction, so a
    // song in neither list is never committed by this call.
    return Write([&] {
        sql::Statement ended(*m_db, "UPDATE songs SET load_position = NULL WHERE id = ?1");
        ended.Bind(1, id);
        if (!ChangeSong(ended))
            return false;
        sql::Statement neverFound(*m_db, "DELETE FROM songs WHERE id = ?1 AND playlist_position IS NULL");
        neverFound.Bind(1, id);
        if (const int code = neverFound.Run(); code != SQLITE_OK)
            return Fail(code);
        if (sqlite3_changes(m_db->Handle()) > 0)
            m_filesToRemove.push_back(id);
        return true;
    });
}

bool LibraryStore::Requeue(SongId id)
{
    return Write([&] {
        sql::Statement song(*m_db, "SELECT state, playlist_position IS NOT NULL, load_position IS NOT NULL"
                                   " FROM songs WHERE id = ?1");
        song.Bind(1, id);
        const int code = song.Step();
        // SQLITE_DONE without a row means the id is unknown; other codes are SQLite's own
        // failures.
        if (code != SQLITE_ROW)
            return code == SQLITE_DONE ? Fail(kUnknownSong) : Fail(code);
        const StoredState state = StateNamed(song.Text(0));
        if (song.Int(1) == 0)
            return Fail("chanson absente de la liste de lecture");
        if (state == StoredState::Complete)
            return Fail("chanson déjà chargée en entier");
        if (song.Int(2) != 0)
            return true;
        // A Missing song's file is found again from nothing: what is left of
        // it is not known good.
        sql::Statement requeue(*m_db, "UPDATE songs SET load_position = (SELECT coalesce(max(load_position), 0) + 1"
                                      " FROM songs), state = iif(state = 'missing', 'waiting', state),"
                                      " durable_bytes = iif(state = 'missing', 0, durable_bytes) WHERE id = ?1");
        requeue.Bind(1, id);
        if (!ChangeSong(requeue))
            return false;
        // Uses the state read before the update, as the row now says 'waiting'. In SQL both iif
        // calls also see the old state, so the bytes are reset to 0 by the same statement that
        // changes it.
        if (state == StoredState::Missing)
            m_filesToRemove.push_back(id);
        return true;
    });
}

bool LibraryStore::Rename(SongId id, const std::string& title)
{
    return Write([&] {
        sql::Statement rename(*m_db, "UPDATE songs SET title = ?2 WHERE id = ?1");
        rename.Bind(1, id).Bind(2, title);
        return ChangeSong(rename);
    });
}

// Ids that are unknown or repeated in the request are dropped and songs it leaves out keep their
// relative order. With 1, 2, 3, 4 in the playlist, a request for 3, 9, 1, 3 gives 3, 1, 2, 4.
bool LibraryStore::SetPlaylistOrder(const std::vector<SongId>& order)
{
    return Write([&] {
        std::vector<SongId> before;
        sql::Statement select(*m_db, "SELECT id FROM songs WHERE playlist_position IS NOT NULL"
                                     " ORDER BY playlist_position");
        int code;
        while ((code = select.Step()) == SQLITE_ROW)
            before.push_back(select.UInt(0));
        if (code != SQLITE_DONE)
            return Fail(code);
        std::unordered_set<SongId> unplaced(before.begin(), before.end());
        std::vector<SongId> after;
        after.reserve(before.size());
        // erase returns 1 only the first time an id of the playlist comes up; what remains in the
        // set was not named and is appended below.
        for (const SongId id : order)
            if (unplaced.erase(id) > 0)
                after.push_back(id);
        for (const SongId id : before)
            if (unplaced.count(id) > 0)
                after.push_back(id);
        // Positions are rewritten as 1, 2, 3 and so on, closing gaps left by deletions. Two songs
        // may share a position midway, which works because the index on that column is not unique.
        sql::Statement place(*m_db, "UPDATE songs SET playlist_position = ?2 WHERE id = ?1");
        for (std::size_t i = 0; i < after.size(); ++i) {
            place.Bind(1, after[i]).Bind(2, static_cast<std::int64_t>(i + 1));
            if (const int placed = place.Run(); placed != SQLITE_OK)
                return Fail(placed);
            place.Reset();
        }
        return true;
    });
}

bool LibraryStore::Delete(SongId id)
{
    // Does not use ChangeSong, since a row already gone counts as success here; a file is queued
    // for removal only when this call deleted the row.
    return Write([&] {
        sql::Statement remove(*m_db, "DELETE FROM songs WHERE id = ?1");
        remove.Bind(1, id);
        if (const int code = remove.Run(); code != SQLITE_OK)
            return Fail(code);
        if (sqlite3_changes(m_db->Handle()) > 0)
            m_filesToRemove.push_back(id);
        return true;
    });
}

bool LibraryStore::SetSettings(const std::map<std::string, std::string>& values)
{
    // Keys not in the map keep their stored values. One failing key undoes those written before it
    // in this call.
    return Write([&] {
        sql::Statement upsert(*m_db, "INSERT INTO settings (key, value) VALUES (?1, ?2)"
                                     " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        for (const auto& [key, value] : values) {
            upsert.Bind(1, key).Bind(2, value);
            if (const int code = upsert.Run(); code != SQLITE_OK)
                return Fail(code);
            upsert.Reset();
        }
        return true;
    });
}

bool LibraryStore::Batch(const std::function<bool()>& steps)
{
    // Cleared by the outermost batch alone: a batch within another must not wipe out the failure
    // of an earlier step.
    if (m_depth == 0)
        m_batchFailed = false;
    return Write([&] {
        if (steps() && !m_batchFailed)
            return true;
        // The steps gave up although no nested write had failed, so a general reason is set;
        // otherwise m_error keeps the one already recorded.
        if (!m_batchFailed)
            m_error = "modifications abandonnées";
        return false;
    });
}

}  // namespace library
