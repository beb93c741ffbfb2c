// The start-up check: the rows and the song files agree again after a crash,
// a full disk or a hand in the folder, and the rows say so from then on.
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

using namespace library;

namespace {

using LibraryCheckTest = LibraryTestFolder;

// The value of the state is the index, so the names must stand in the order of StoredState's
// values, 0 to 3; a value beyond these would read past the array.
const char* Name(StoredState state)
{
    const char* names[] = {"Waiting", "Partial", "Complete", "Missing"};
    return names[static_cast<int>(state)];
}

// The case at index i becomes song i + 1. Both loops count ids up from 1 in table order, which
// ties each row and file to its expected result.
TEST_F(LibraryCheckTest, RowsAndFilesAgreeAfterTheCheck)
{
    // A song recorded as `state` with `durable` bytes, its file holding
    // `length` bytes (-1: no file); after the check.
    const struct Case {
        // For a Partial song with a file the shorter side wins: 100 durable bytes with 60 on disk
        // end as 60 and 60, with 130 on disk as 100 and 100. A Complete song with 60 of its 100
        // bytes turns Missing instead, its row still saying 100 and its file left at 60.
        StoredState state;
        std::uint64_t durable;
        long long length;
        StoredState stateAfter;
        std::uint64_t durableAfter;
        long long lengthAfter;
    } cases[] = {
        {StoredState::Complete, 100, 100, StoredState::Complete, 100, 100},
        {StoredState::Complete, 100, -1, StoredState::Missing, 100, -1},
        {StoredState::Complete, 100, 60, StoredState::Missing, 100, 60},
        {StoredState::Complete, 100, 130, StoredState::Complete, 100, 100},
        {StoredState::Partial, 100, 100, StoredState::Partial, 100, 100},
        {StoredState::Partial, 100, 60, StoredState::Partial, 60, 60},
        {StoredState::Partial, 100, 130, StoredState::Partial, 100, 100},
        {StoredState::Partial, 100, -1, StoredState::Missing, 100, -1},
        {StoredState::Partial, 0, -1, StoredState::Partial, 0, -1},
        {StoredState::Partial, 0, 30, StoredState::Partial, 0, 0},
        {StoredState::Waiting, 0, 50, StoredState::Waiting, 0, -1},
        {StoredState::Waiting, 0, -1, StoredState::Waiting, 0, -1},
    };
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        SongId id = 1;
        for (const Case& c : cases) {
            StoredSong song;
            song.id = id;
            song.queuedTitle = "song";
            ASSERT_TRUE(store->AddLoad(song));
            // A Waiting song stops after AddLoad, a Partial one goes on through Found and Durable,
            // and a Complete one needs Complete as well. No case starts as Missing.
            if (c.state != StoredState::Waiting) {
                ASSERT_TRUE(store->Found(id, "u", 0, {}));
                ASSERT_TRUE(store->Durable(id, c.durable));
            }
            if (c.state == StoredState::Complete) {
                ASSERT_TRUE(store->Complete(id, c.durable, "u"));
            }
            if (c.length >= 0)
                WriteFileOfLength(SongPath(id), static_cast<std::uint64_t>(c.length));
            ++id;
        }
    }
    // The first start after it mends; the second finds nothing more to do.
    for (int start = 1; start <= 2; ++start) {
        const LibraryContents contents = ReadBack();
        if (start == 2) {
            // The same table is checked on both starts, so mending must change nothing the second
            // time, and say nothing either.
            EXPECT_EQ(contents.notes, std::vector<std::string>());
        }
        std::map<SongId, const StoredSong*> songs;
        for (const auto* list : {&contents.playlist, &contents.loads})
            for (const StoredSong& song : *list)
                songs[song.id] = &song;
        // This also guards the lookups below: operator[] on a missing id would insert a null
        // pointer, which the next lines would dereference. The pointers lead into `contents`,
        // which lives until the end of this start.
        ASSERT_EQ(songs.size(), std::size(cases));
        SongId id = 1;
        for (const Case& c : cases) {
            const std::string what = std::string(Name(c.state)) + ", " + std::to_string(c.durable) + " durable, " +
                                     std::to_string(c.length) + " on disk; start " + std::to_string(start);
            EXPECT_STREQ(Name(songs[id]->state), Name(c.stateAfter)) << what;
            EXPECT_EQ(songs[id]->durableBytes, c.durableAfter) << what;
            EXPECT_EQ(FileLength(SongPath(id)), c.lengthAfter) << what;
            // Asked even where no file is left, so the helper has to answer true for an absent
            // file too.
            EXPECT_TRUE(HoldsPattern(SongPath(id))) << what;
            ++id;
        }
    }
}

TEST_F(LibraryCheckTest, FilesOfNoSongAndTemporaryFilesGo)
{
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        StoredSong song;
        song.id = 5;
        song.queuedTitle = "cinq";
        ASSERT_TRUE(store->AddLoad(song));
        ASSERT_TRUE(store->Found(5, "u", 0, {}));
        // The same 8 bytes are written to 5.mp3 below, so song 5 needs no mending and adds no note
        // to the count at the end.
        ASSERT_TRUE(store->Durable(5, 8));
    }
    const std::string songs = SongFolder(folder);
    // A number followed by .mp3 goes when no row has that number (77), and so does such a name
    // with something after it, even for song 5, which has a row. Other names stay: 007.mp3 has
    // leading zeros, 5.mp4 another ending, and the last two no number.
    const char* const gone[] = {"77.mp3", "5.mp3.tmp", "5.mp3a1B2c3", "12.mp3~"};
    const char* const kept[] = {"5.mp3", "notes.txt", "007.mp3", "5.mp4", "mp3", ".mp3"};
    for (const char* name : gone)
        WriteFileOfLength(songs + "/" + name, 8);
    for (const char* name : kept)
        WriteFileOfLength(songs + "/" + name, 8);
    const LibraryContents contents = ReadBack();
    for (const char* name : gone)
        EXPECT_EQ(FileLength(songs + "/" + name), -1) << name;
    for (const char* name : kept)
        EXPECT_EQ(FileLength(songs + "/" + name), 8) << name;
    // One note for each file removed, and none for those kept.
    EXPECT_EQ(contents.notes.size(), std::size(gone));
}

TEST_F(LibraryCheckTest, ALinkInPlaceOfASongFileIsNeverFollowed)
{
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        StoredSong song;
        song.id = 1;
        song.queuedTitle = "un";
        ASSERT_TRUE(store->AddLoad(song));
        ASSERT_TRUE(store->Found(1, "u", 0, {}));
        ASSERT_TRUE(store->Durable(1, 10));
    }
    // Longer than the durable bytes: cut back, were it followed.
    const std::string elsewhere = root + "/elsewhere";
    WriteFileOfLength(elsewhere, 20);
    ASSERT_EQ(symlink(elsewhere.c_str(), SongPath(1).c_str()), 0);
    const LibraryContents contents = ReadBack();
    EXPECT_EQ(FileLength(elsewhere), 20);
    EXPECT_EQ(FileLength(SongPath(1)), -1);
    // The link counts as no file at all, so a row with 10 durable bytes ends as Missing, like the
    // Partial case without a file in the table above.
    EXPECT_EQ(contents.playlist.at(0).state, StoredState::Missing);
}

}  // namespace

TEST_F(LibraryCheckTest, SongsOfTheRunUnderWayAreLeftAlone)
{
    // Songs 1 and 2 were kept; 3 (queued, its file arriving) and the file
    // of 4 (its row not written yet) were made after the library opened.
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    for (SongId id : {1, 2, 3}) {
        StoredSong song;
        song.id = id;
        song.queuedTitle = "chanson";
        ASSERT_TRUE(store->AddLoad(song));
    }
    for (SongId id : {1, 3, 4})
        WriteFileOfLength(SongPath(id), 8);
    // The argument is the last id the check may touch. Song 3 is Waiting with 8 bytes, just like
    // song 1, and file 4 has no row, so both files would go if their ids were not above 2.
    store->Read(2);
    EXPECT_EQ(FileLength(SongPath(1)), -1) << "a kept song still waiting holds no bytes";
    EXPECT_EQ(FileLength(SongPath(3)), 8);
    EXPECT_EQ(FileLength(SongPath(4)), 8);
}
