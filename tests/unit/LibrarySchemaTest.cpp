// The library's database across versions of the program: an older one is
// upgraded with its data, a newer one or a damaged one is left as it is.
#include "LibraryTestFolder.h"

#include "library/Schema.h"
#include "library/StoreErrors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace library;

namespace {

std::string Database(const std::string& folder)
{
    return folder + "/library.sqlite";
}

// Reaches the database past LibraryStore, so a test can shape or inspect it without the store
// upgrading it first. SQLITE_OPEN_CREATE makes a missing file but not its folder, which has to
// exist already.
std::unique_ptr<sql::Connection> Connect(const std::string& folder)
{
    int code = 0;
    int systemError = 0;
    auto db = sql::Connection::Open(Database(folder), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &code, &systemError);
    EXPECT_TRUE(db) << sqlite3_errstr(code);
    return db;
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A set, so that the order in which the folder is listed does not matter. It also takes in files
// SQLite puts beside the database, such as its -wal and -shm.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Pragma(const std::string& folder, const char* name)
{
    const auto db = Connect(folder);
    sql::Statement pragma(*db, (std::string("PRAGMA ") + name).c_str());
    return pragma.Step() == SQLITE_ROW ? pragma.Text(0) : "";
}

using LibrarySchemaTest = LibraryTestFolder;

TEST_F(LibrarySchemaTest, ANewLibraryHasTheLatestShapeInWal)
{
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(Pragma(folder, "user_version"), std::to_string(LatestSchemaVersion()));
    EXPECT_EQ(Pragma(folder, "journal_mode"), "wal");
    // With a latest version of 1, the upgrade test below would start at the latest shape and
    // upgrade nothing.
    EXPECT_GE(LatestSchemaVersion(), 2);
}

TEST_F(LibrarySchemaTest, ALibraryOfTheFirstVersionIsUpgradedWithItsData)
{
    // The fixture does not make the folder, and here SQLite comes to it before the store does.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        const auto db = Connect(folder);
        // Stops at version 1, so that the rows below go into the first version's table, for the
        // store to upgrade later.
        ASSERT_EQ(UpgradeSchema(*db, 1), SQLITE_OK);
        // Songs 3, 5 and 9 loading, 5 and 7 in the playlist, 11 deleted.
        ASSERT_EQ(db->Exec(R"(
            INSERT INTO songs (id, entry_id, queued_title, title, file_url, size, state, durable_bytes,
                               playlist_position, loading) VALUES
                (9, 'e9', 'Neuf', 'Neuf', '', 0, 'waiting', 0, NULL, 1),
                (5, 'e5', 'Cinq', 'Cinq !', 'http://h/5.mp3', 900, 'partial', 0, 1, 1),
                (7, 'e7', 'Sept', 'Sept', 'http://h/7.mp3', 0, 'complete', 4, 2, 0),
                (3, 'e3', 'Trois', 'Trois', '', 0, 'waiting', 0, NULL, 1),
                (11, 'e11', 'Onze', 'Onze', '', 0, 'waiting', 0, NULL, 1);
            DELETE FROM songs WHERE id = 11;
            INSERT INTO settings (key, value) VALUES ('volume', '42');)"),
                  SQLITE_OK);
        // Read over a second connection, so this sees what is committed in the file. The store has
        // not touched it yet.
        ASSERT_EQ(Pragma(folder, "user_version"), "1");
    }
    ASSERT_EQ(mkdir((folder + "/songs").c_str(), 0700), 0);
    // Song 7 is recorded as complete with 4 durable bytes; with a shorter file it would read back
    // as missing.
    WriteFileOfLength(SongPath(7), 4);

    // Opening the store is what runs the upgrade; by now the raw connection is closed.
    const LibraryContents contents = ReadBack();
    EXPECT_EQ(Pragma(folder, "user_version"), std::to_string(LatestSchemaVersion()));
    std::vector<SongId> loads, playlist;
    for (const StoredSong& song : contents.loads)
        loads.push_back(song.id);
    for (const StoredSong& song : contents.playlist)
        playlist.push_back(song.id);
    // The rows went in as 9, 5, 7, 3, 11, and the first version holds a loading flag without a
    // queue position, so the upgraded queue goes by id.
    EXPECT_EQ(loads, (std::vector<SongId>{3, 5, 9}));
    EXPECT_EQ(playlist, (std::vector<SongId>{5, 7}));
    StoredSong five;
    five.id = 5;
    five.entryId = "e5";
    five.queuedTitle = "Cinq";
    five.title = "Cinq !";
    five.fileUrl = "http://h/5.mp3";
    five.size = 900;
    five.state = StoredState::Partial;
    EXPECT_EQ(contents.playlist.at(0), five);
    EXPECT_EQ(contents.playlist.at(1).state, StoredState::Complete);
    EXPECT_EQ(contents.playlist.at(1).durableBytes, 4u);
    EXPECT_EQ(contents.settings, (std::map<std::string, std::string>{{"volume", "42"}}));
    // Song 11's row was deleted before the upgrade and 9 is the highest left, so the upgrade has
    // to carry over the highest id ever used.
    EXPECT_EQ(contents.highestId, 11u);
    EXPECT_EQ(IntegrityCheck(folder), "ok");
    // Upgraded, it takes the new calls.
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    // Song 9 was waiting outside the playlist; being found puts it after 5 and 7, at index 2.
    ASSERT_TRUE(store->Found(9, "u", 1, {"e", "m"})) << store->LastError();
    EXPECT_EQ(store->Read().playlist.at(2).validators, (Validators{"e", "m"}));
}

TEST_F(LibrarySchemaTest, ALibraryOfANewerProgramIsRefusedUntouched)
{
    // The store returned here is closed by the end of the statement. SQLite cannot leave WAL in
    // the next block while another connection is open.
    ASSERT_TRUE(OpenStore());
    {
        const auto db = Connect(folder);
        // Out of WAL, as a newer program might leave it: turning WAL on
        // would show in the file's header.
        ASSERT_EQ(db->Exec(("PRAGMA journal_mode = DELETE; PRAGMA user_version = " +
                            std::to_string(LatestSchemaVersion() + 1)).c_str()),
                  SQLITE_OK);
    }
    const std::string before = Contents(Database(folder));
    // The names are compared as well as the bytes, since an attempt to open could leave the
    // database alone and still add files beside it.
    const std::set<std::string> namesBefore = Names(folder);
    std::string error;
    EXPECT_EQ(LibraryStore::Open(folder, &error), nullptr);
    EXPECT_EQ(error, kNewerLibrary);
    EXPECT_EQ(Contents(Database(folder)), before);
    EXPECT_EQ(Names(folder), namesBefore);
}

TEST_F(LibrarySchemaTest, AFileThatIsNoDatabaseIsRefusedUntouched)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Wrong bytes rather than an empty file, which SQLite would take for a new database.
    const std::string garbage(5000, 'x');
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(Database(folder), std::ios::binary) << garbage;
    std::string error;
    EXPECT_EQ(LibraryStore::Open(folder, &error), nullptr);
    EXPECT_EQ(error, kDamagedLibrary);
    EXPECT_EQ(Contents(Database(folder)), garbage);
}

}  // namespace
