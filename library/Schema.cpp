#include "library/Schema.h"

#include <iterator>
#include <string>

namespace library {

namespace {

// Version 1: the songs and the settings. Songs being loaded are flagged and
// load in the order of their ids.
const char kSongsAndSettings[] = R"(
CREATE TABLE songs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,  -- sqlite_sequence keeps the highest id ever stored
    entry_id TEXT NOT NULL,
    queued_title TEXT NOT NULL,
    title TEXT NOT NULL,
    file_url TEXT NOT NULL DEFAULT '',
    size INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL CHECK (state IN ('waiting', 'partial', 'complete', 'missing')),
    durable_bytes INTEGER NOT NULL DEFAULT 0,
    playlist_position INTEGER,  -- null: not in the playlist
    loading INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX songs_by_playlist_position ON songs (playlist_position);
CREATE TABLE settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
) WITHOUT ROWID;
)";

// Version 2: the load queue keeps an order of its own (a song loaded again
// goes to its end), and a file's validators are kept to resume it.
const char kLoadQueueAndValidators[] = R"(
ALTER TABLE songs ADD COLUMN load_position INTEGER;  -- null: not in the load queue
UPDATE songs SET load_position = queue.place
    FROM (SELECT id, row_number() OVER (ORDER BY id) AS place FROM songs WHERE loading) AS queue
    WHERE songs.id = queue.id;
ALTER TABLE songs DROP COLUMN loading;
CREATE INDEX songs_by_load_position ON songs (load_position);
ALTER TABLE songs ADD COLUMN etag TEXT NOT NULL DEFAULT '';
ALTER TABLE songs ADD COLUMN last_modified TEXT NOT NULL DEFAULT '';
)";

// Step i takes version i to version i + 1.
const char* const kSteps[] = {kSongsAndSettings, kLoadQueueAndValidators};

}  // namespace

int LatestSchemaVersion()
{
    return static_cast<int>(std::size(kSteps));
}

int SchemaVersion(const sql::Connection& db, int* code)
{
    sql::Statement version(db, "PRAGMA user_version");
    *code = version.Step();
    if (*code != SQLITE_ROW)
        return -1;
    *code = SQLITE_OK;
    return static_cast<int>(version.Int(0));
}

int UpgradeSchema(const sql::Connection& db, int target)
{
    for (;;) {
        // The version is read inside the step's transaction: what another
        // connection did before it began counts.
        int code = db.Exec("BEGIN IMMEDIATE");
        if (code != SQLITE_OK)
            return code;
        const int version = SchemaVersion(db, &code);
        if (code == SQLITE_OK && (version >= target || version >= LatestSchemaVersion()))
            return db.Exec("COMMIT");
        if (code == SQLITE_OK && version < 0)
            code = SQLITE_CORRUPT;
        if (code == SQLITE_OK)
            code = db.Exec(kSteps[version]);
        if (code == SQLITE_OK)
            code = db.Exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        if (code == SQLITE_OK)
            code = db.Exec("COMMIT");
        if (code != SQLITE_OK) {
            if (!sqlite3_get_autocommit(db.Handle()))
                db.Exec("ROLLBACK");
            return code;
        }
    }
}

}  // namespace library
