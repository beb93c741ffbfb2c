#pragma once
// The library kept between runs: the playlist, the loads still waiting, the
// settings, in an SQLite database beside one file per song.
#include "library/StoredSong.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace library {

namespace sql {
class Connection;
class Statement;
}  // namespace sql

struct LibraryContents {
    std::vector<StoredSong> playlist;  // in playlist order
    std::vector<StoredSong> loads;     // waiting or under way, in queue order (a Partial song is in both lists)
    std::map<std::string, std::string> settings;
    SongId highestId = 0;            // the highest id ever stored, deleted songs' too: new ids go above it
    std::vector<std::string> notes;  // what the start-up check did, one line each (for the log)
};

// Synchronous, one connection: used from one thread at a time.
class LibraryStore
{
public:
    // Opens or makes `folder` (this user's alone, see OwnFolder.h) with its
    // `songs/` folder and `library.sqlite`, upgrading an older database. Null,
    // with `*error` in French for the user, when it cannot: a read-only
    // folder, a full disk, a library of a newer program (left untouched)...
    static std::unique_ptr<LibraryStore> Open(const std::string& folder, std::string* error);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // Everything, after checking the song files against it (SongFilesCheck.h):
    // what the check changes is written back.
    // Songs and files of ids above `checkedUpTo` are the run under way's
    // (made since the library opened) and are not checked.
    LibraryContents Read(SongId checkedUpTo = std::numeric_limits<SongId>::max());
    // The settings alone, at once (no song file is looked at): what the
    // window needs before it shows.
    std::map<std::string, std::string> Settings();
    // The highest id ever stored, even of a song deleted since.
    SongId HighestId();

    // Each call below is one transaction: false, with LastError() in French,
    // when it could not be written, and nothing written before is harmed.
    // Calls naming a song the library does not hold fail.

    // A new song at the end of the load queue, Waiting, titled its queued
    // title when `song.title` is empty. Its id must be new (never 0).
    bool AddLoad(const StoredSong& song);
    // Its file found: Partial, at the end of the playlist (where it stays if
    // it is there already); its bytes held stay (see StartOver).
    bool Found(SongId id, const std::string& fileUrl, std::uint64_t size, const Validators& validators);
    // The first `bytes` of its file are synced to disk.
    bool Durable(SongId id, std::uint64_t bytes);
    // Every byte synced, `bytes` of them, from `finalUrl`: leaves the load queue.
    bool Complete(SongId id, std::uint64_t bytes, const std::string& finalUrl);
    // Its file changed on the server: no byte held is good any more.
    bool StartOver(SongId id, std::uint64_t size, const Validators& validators);
    // Its load failed or was cancelled: it leaves the load queue; a song
    // never found (not in the playlist) goes altogether, row and file.
    bool LoadEnded(SongId id);
    // A song of the playlist not Complete loads again, from the end of the
    // load queue (from its durable bytes if Partial; a Missing song waits to
    // be found again, its file gone). Already in the queue: stays where it is.
    bool Requeue(SongId id);
    bool Rename(SongId id, const std::string& title);
    // The playlist's order: the songs of `order` first, in that order, then
    // those it does not name, in their order before (ids not in the playlist
    // are passed over).
    bool SetPlaylistOrder(const std::vector<SongId>& order);
    // Row and file; the file goes once the row's removal is committed (a file
    // left by a crash is removed at the next start). True when already gone.
    bool Delete(SongId id);
    // Adds or replaces each value, in one transaction.
    bool SetSettings(const std::map<std::string, std::string>& values);

    // Runs `steps` (calls of this store) as one transaction: everything is
    // written, or nothing when `steps` returns false or any call in it fails.
    bool Batch(const std::function<bool()>& steps);

    const std::string& LastError() const { return m_error; }
    const std::string& Folder() const { return m_folder; }

private:
    LibraryStore(std::string folder, std::unique_ptr<sql::Connection> db);

    // Runs `work` in a transaction (a savepoint within a batch).
    bool Write(const std::function<bool()>& work);
    // Records why the last call failed; false.
    bool Fail(int sqliteCode);
    bool Fail(std::string text);
    // Runs `statement`, which changes one song's row; fails when there was
    // no such row.
    bool ChangeSong(sql::Statement& statement);
    void RemoveSongFiles();

    const std::string m_folder;
    const std::unique_ptr<sql::Connection> m_db;
    std::string m_error;
    int m_depth = 0;              // transactions open: 1 for a call, more within a batch
    bool m_batchFailed = false;   // a call within the open batch failed
    std::vector<SongId> m_filesToRemove;  // once the open transaction commits
};

}  // namespace library
