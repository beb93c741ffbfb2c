// The library's store: what it is given comes back after the program
// restarts, in its order; each change is whole or absent.
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"
#include "model/SongRecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace library;

// Ids pass between the two without conversion; a change of type on one side stops the build here
// instead of cutting ids short.
static_assert(std::is_same_v<library::SongId, ::SongId>, "the library stores the model's song ids");

namespace {

// A song as it is when queued, its title still equal to its queued title. Queued(4) gives entry-4
// and "Chanson 4"; ids that differ give entry ids that differ.
StoredSong Queued(SongId id, const std::string& title = "")
{
    StoredSong song;
    song.id = id;
    song.entryId = "entry-" + std::to_string(id);
    song.queuedTitle = title.empty() ? "Chanson " + std::to_string(id) : title;
    song.title = song.queuedTitle;
    return song;
}

std::vector<SongId> Ids(const std::vector<StoredSong>& songs)
{
    std::vector<SongId> ids;
    for (const StoredSong& song : songs)
        ids.push_back(song.id);
    return ids;
}

// Looks in the playlist first, then in the loads, as a song still loading can be in both. The
// pointer goes into `contents`, which has to outlive it; nullptr when neither list has the id.
const StoredSong* Find(const LibraryContents& contents, SongId id)
{
    // Pointers to the two lists, because a braced list of the vectors themselves would copy them
    // and the returned address would dangle.
    for (const auto* list : {&contents.playlist, &contents.loads})
        for (const StoredSong& song : *list)
            if (song.id == id)
                return &song;
    return nullptr;
}

using IdList = std::vector<SongId>;

class LibraryStoreTest : public LibraryTestFolder
{
protected:
    // Brings song `song` to its state through the calls a load makes, its
    // file holding its durable bytes.
    void Store(LibraryStore& store, const StoredSong& song)
    {
        // The ASSERT macros return from the function without a value, so this helper has to be
        // void.
        ASSERT_TRUE(store.AddLoad(song)) << store.LastError();
        // A waiting song stops after AddLoad, so whatever else its case sets (address, size,
        // validators) has to be kept by AddLoad itself.
        if (song.state == StoredState::Waiting)
            return;
        ASSERT_TRUE(store.Found(song.id, song.fileUrl, song.size, song.validators)) << store.LastError();
        // The bytes go to the file before Durable records them, so the database does not claim
        // bytes that the file lacks.
        WriteFileOfLength(SongPath(song.id), song.durableBytes);
        ASSERT_TRUE(store.Durable(song.id, song.durableBytes)) << store.LastError();
        if (song.state == StoredState::Complete) {
            ASSERT_TRUE(store.Complete(song.id, song.durableBytes, song.fileUrl)) << store.LastError();
        }
    }
};

TEST_F(LibraryStoreTest, EveryFieldComesBackAfterARestart)
{
    auto song = [](SongId id, StoredState state, std::uint64_t durable) {
        StoredSong s = Queued(id);
        s.state = state;
        s.durableBytes = durable;
        return s;
    };
    std::vector<StoredSong> cases;
    cases.push_back(song(1, StoredState::Waiting, 0));
    {
        StoredSong s = song(2, StoredState::Partial, 1000);
        // Mixes characters of one to four bytes in UTF-8: a plain letter, É, ♪ and the emoji.
        s.title = "Été à Noël — ♪ 🎵";
        s.fileUrl = "http://localhost:8642/files/été.mp3?a=1&b=2";
        s.size = 5'000'000;
        // The ETag's quotes are part of its value and have to come back with it.
        s.validators = {"\"5f-3a\"", "Wed, 21 Oct 2015 07:28:00 GMT"};
        cases.push_back(s);
    }
    {
        StoredSong s = song(3, StoredState::Complete, 4097);
        // Quotes and SQL inside a title come back as text if values are bound, not pasted into the
        // statement. The length 2 is given because a string built from a plain char pointer would
        // stop at the zero byte and lose the z.
        s.queuedTitle = "l'été\n\"x\"'); DROP TABLE songs;--" + std::string("\0z", 2);
        s.title = "renamed\ttoo";
        s.fileUrl = "https://example.org/final.mp3";
        // One validator without the other: the empty one has to come back empty.
        s.validators = {"W/\"weak\"", ""};
        cases.push_back(s);
    }
    {
        // Announced sizes past 2^63 come back as given; ids go that far.
        StoredSong s = song(std::numeric_limits<std::int64_t>::max(), StoredState::Waiting, 0);
        // 2^64 - 1 does not fit SQLite's signed 64-bit integers as a positive number, so it has to
        // be converted on the way in and back without losing a bit.
        s.size = std::numeric_limits<std::uint64_t>::max();
        s.fileUrl = "u";
        s.validators = {"e", "m"};
        cases.push_back(s);
    }
    {
        StoredSong s = song(5, StoredState::Partial, 0);
        s.entryId.clear();
        s.title.clear();  // stored as its queued title
        cases.push_back(s);
    }
    {
        // This block closes the store before ReadBack opens it again, which stands for the
        // restart.
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        for (const StoredSong& s : cases) {
            Store(*store, s);
            // Songs 2 and 3 have a title of their own, so they go through Rename too. The empty
            // title is left out, to show what AddLoad alone makes of it.
            if (s.title != s.queuedTitle && !s.title.empty()) {
                ASSERT_TRUE(store->Rename(s.id, s.title));
            }
        }
    }
    const LibraryContents contents = ReadBack();
    EXPECT_EQ(contents.notes, std::vector<std::string>());
    // Taken by copy, because the expected title is changed for the song stored without one.
    for (StoredSong expected : cases) {
        if (expected.title.empty())
            expected.title = expected.queuedTitle;
        const StoredSong* got = Find(contents, expected.id);
        ASSERT_NE(got, nullptr) << expected.id;
        EXPECT_EQ(*got, expected);
    }
    // Song 5 was added after this one, so the value is the highest id and not the latest.
    EXPECT_EQ(contents.highestId, std::numeric_limits<std::int64_t>::max());
}

TEST_F(LibraryStoreTest, PlaylistAndLoadsKeepTheirOrders)
{
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        for (SongId id = 1; id <= 5; ++id)
            ASSERT_TRUE(store->AddLoad(Queued(id)));
        // The playlist takes songs as their files are found.
        ASSERT_TRUE(store->Found(3, "u3", 10, {}));
        // The playlist is now 3, 1 and becomes 3, 1, 5 with the next call, while the loads stay 1
        // to 5 in the order they were queued.
        ASSERT_TRUE(store->Found(1, "u1", 10, {}));
        ASSERT_TRUE(store->Found(5, "u5", 10, {}));
        WriteFileOfLength(SongPath(3), 10);
        // Whole, song 3 leaves the loads, now 1, 2, 4, 5, and keeps its place in the playlist.
        ASSERT_TRUE(store->Complete(3, 10, "u3"));
        // Named first in the order given; the others after, as they were.
        ASSERT_TRUE(store->SetPlaylistOrder({5, 99, 1, 5}));
        // The order just given made the playlist 5, 1, 3: the unknown 99 and the second 5 were
        // passed over, and 3, not named, follows. Song 2 now joins at the end.
        ASSERT_TRUE(store->Found(2, "u2", 10, {}));
        // Found again (resumed), a song keeps its place.
        ASSERT_TRUE(store->Found(5, "u5b", 10, {}));
        // A load that ends takes a song out of the queue; back, it goes last.
        ASSERT_TRUE(store->LoadEnded(1));
        // Without song 1 the loads were 2, 4, 5; it comes back behind 5. Its place in the playlist
        // does not move.
        ASSERT_TRUE(store->Requeue(1));
        ASSERT_TRUE(store->Requeue(2));  // already queued: stays in its place
    }
    const LibraryContents contents = ReadBack();
    EXPECT_EQ(Ids(contents.playlist), (IdList{5, 1, 3, 2}));
    EXPECT_EQ(Ids(contents.loads), (IdList{2, 4, 5, 1}));
    // Being found again did replace the address, though not the place.
    EXPECT_EQ(contents.playlist[0].fileUrl, "u5b");
}

TEST_F(LibraryStoreTest, AnEndedLoadNeverFoundGoesWithItsFile)
{
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddLoad(Queued(1)));
    ASSERT_TRUE(store->AddLoad(Queued(2)));
    ASSERT_TRUE(store->Found(2, "u", 0, {}));
    // Song 1 gets a file although it was not found, so that there is something for LoadEnded to
    // remove.
    WriteFileOfLength(SongPath(1), 3);
    WriteFileOfLength(SongPath(2), 3);
    ASSERT_TRUE(store->Durable(2, 3));
    ASSERT_TRUE(store->LoadEnded(1));
    ASSERT_TRUE(store->LoadEnded(2));  // broken off: stays, resumable
    // -1 means no file at all; a file merely emptied would give 0.
    EXPECT_EQ(FileLength(SongPath(1)), -1);
    EXPECT_EQ(FileLength(SongPath(2)), 3);
    const LibraryContents contents = store->Read();
    EXPECT_EQ(Ids(contents.playlist), IdList{2});
    EXPECT_EQ(contents.loads.size(), 0u);
    EXPECT_EQ(contents.playlist[0].state, StoredState::Partial);
    EXPECT_EQ(contents.playlist[0].durableBytes, 3u);
}

TEST_F(LibraryStoreTest, StartingOverForgetsTheBytesHeldAndKeepsThePlace)
{
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddLoad(Queued(1)));
    ASSERT_TRUE(store->AddLoad(Queued(2)));
    ASSERT_TRUE(store->Found(1, "u1", 100, {"a", "b"}));
    ASSERT_TRUE(store->Found(2, "u2", 100, {}));
    ASSERT_TRUE(store->Durable(1, 60));
    // The new size and validators replace the old ones whole: the empty second validator has to
    // clear "b", not leave it standing.
    ASSERT_TRUE(store->StartOver(1, 120, {"c", ""}));
    // An empty file, to match the 0 bytes the store now counts.
    WriteFileOfLength(SongPath(1), 0);
    const LibraryContents contents = store->Read();
    // Had the song been taken out and found anew, it would stand last and the order would be 2, 1.
    ASSERT_EQ(Ids(contents.playlist), (IdList{1, 2}));
    const StoredSong& song = contents.playlist[0];
    EXPECT_EQ(song.state, StoredState::Partial);
    EXPECT_EQ(song.durableBytes, 0u);
    EXPECT_EQ(song.size, 120u);
    EXPECT_EQ(song.validators, (Validators{"c", ""}));
}

TEST_F(LibraryStoreTest, AMissingSongRequeuedWaitsToBeFoundAgain)
{
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->AddLoad(Queued(1)));
        ASSERT_TRUE(store->Found(1, "u", 50, {}));
        WriteFileOfLength(SongPath(1), 50);
        ASSERT_TRUE(store->Complete(1, 50, "u"));
    }
    // 20 bytes where 50 were recorded as complete: on the next opening the song reads as missing.
    WriteFileOfLength(SongPath(1), 20);  // cut short behind the program's back
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Read().playlist.at(0).state, StoredState::Missing);
    // Requeue turns down a song that is whole, but a missing one may load again although it was
    // once complete.
    ASSERT_TRUE(store->Requeue(1)) << store->LastError();
    // The 20 bytes left over go too, in step with the durable count of 0 checked below.
    EXPECT_EQ(FileLength(SongPath(1)), -1);
    const LibraryContents contents = store->Read();
    ASSERT_EQ(Ids(contents.loads), IdList{1});
    EXPECT_EQ(contents.loads[0].state, StoredState::Waiting);
    EXPECT_EQ(contents.loads[0].durableBytes, 0u);
    // The song is in both lists now: it waits to load and still holds its place in the playlist.
    EXPECT_EQ(Ids(contents.playlist), IdList{1});
}

TEST_F(LibraryStoreTest, DeletedSongsGoWithTheirFilesButTheirIdsStayTaken)
{
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddLoad(Queued(7)));
    ASSERT_TRUE(store->AddLoad(Queued(9)));
    ASSERT_TRUE(store->Found(9, "u", 0, {}));
    WriteFileOfLength(SongPath(9), 5);
    ASSERT_TRUE(store->Delete(9));
    EXPECT_EQ(FileLength(SongPath(9)), -1);
    // Deleting a song that is not there succeeds, unlike the calls in
    // CallsOnASongNotHeldFailAndChangeNothing.
    EXPECT_TRUE(store->Delete(9));  // already gone
    // Opens a second store while the first is still open, so it sees what has been committed.
    const LibraryContents contents = ReadBack();
    EXPECT_EQ(Ids(contents.loads), IdList{7});
    EXPECT_EQ(contents.playlist.size(), 0u);
    // Song 7 is the highest left, yet 9 is still reported, so a new song is not given the id of a
    // deleted one.
    EXPECT_EQ(contents.highestId, 9u);
}

TEST_F(LibraryStoreTest, SettingsAreAddedOrReplaced)
{
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->SetSettings({{"volume", "80"}, {"dossier", "/home/é"}}));
        // Settings are merged by key: volume is replaced, page added, and dossier stays although
        // this call does not name it.
        ASSERT_TRUE(store->SetSettings({{"volume", "35"}, {"page", "2"}}));
    }
    const std::map<std::string, std::string> expected{{"volume", "35"}, {"dossier", "/home/é"}, {"page", "2"}};
    EXPECT_EQ(ReadBack().settings, expected);
    EXPECT_EQ(OpenStore()->Settings(), expected) << "read alone, before the songs";
}

TEST_F(LibraryStoreTest, CallsOnASongNotHeldFailAndChangeNothing)
{
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddLoad(Queued(1)));
    ASSERT_TRUE(store->Found(1, "u", 9, {"e", "m"}));
    // Song 4 is made whole for the last Requeue check, which needs a song of the playlist with
    // nothing left to load.
    ASSERT_TRUE(store->AddLoad(Queued(4)));
    ASSERT_TRUE(store->Found(4, "u", 0, {}));
    WriteFileOfLength(SongPath(4), 2);
    ASSERT_TRUE(store->Complete(4, 2, "u"));
    // Taken before the failing calls; the lists read at the end have to equal these.
    const LibraryContents before = store->Read();
    // Every call here names song 2, which was not added. Delete is not in the table because it
    // succeeds on an absent song.
    const std::pair<const char*, std::function<bool(LibraryStore&)>> calls[] = {
        {"Found", [](LibraryStore& s) { return s.Found(2, "x", 1, {}); }},
        {"Durable", [](LibraryStore& s) { return s.Durable(2, 1); }},
        {"Complete", [](LibraryStore& s) { return s.Complete(2, 1, "x"); }},
        {"StartOver", [](LibraryStore& s) { return s.StartOver(2, 1, {}); }},
        {"LoadEnded", [](LibraryStore& s) { return s.LoadEnded(2); }},
        {"Requeue", [](LibraryStore& s) { return s.Requeue(2); }},
        {"Rename", [](LibraryStore& s) { return s.Rename(2, "x"); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_FALSE(call(*store)) << name;
        EXPECT_EQ(store->LastError(), "chanson absente de la bibliothèque") << name;
    }
    // The id alone decides: another title does not make it another song.
    EXPECT_FALSE(store->AddLoad(Queued(1, "autre")));
    EXPECT_EQ(store->LastError(), "chanson déjà dans la bibliothèque");
    // 0 is not accepted as a song's id.
    EXPECT_FALSE(store->AddLoad(Queued(0)));
    EXPECT_EQ(store->LastError(), "identifiant de chanson invalide");
    // Only songs of the playlist not yet whole load again.
    ASSERT_TRUE(store->AddLoad(Queued(3)));
    // Song 3 is queued but was not found, so it has no place in the playlist to load again from.
    EXPECT_FALSE(store->Requeue(3));
    EXPECT_EQ(store->LastError(), "chanson absente de la liste de lecture");
    // Takes song 3 out again, as it was not found; otherwise the loads would differ from those in
    // `before`.
    ASSERT_TRUE(store->LoadEnded(3));
    EXPECT_FALSE(store->Requeue(4));
    EXPECT_EQ(store->LastError(), "chanson déjà chargée en entier");
    const LibraryContents after = store->Read();
    EXPECT_EQ(after.playlist, before.playlist);
    EXPECT_EQ(after.loads, before.loads);
}

TEST_F(LibraryStoreTest, ABatchIsWrittenWholeOrNotAtAll)
{
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddLoad(Queued(1)));
    WriteFileOfLength(SongPath(1), 4);
    // A call that fails within it undoes the batch, files included.
    EXPECT_FALSE(store->Batch([&] {
        store->AddLoad(Queued(2));
        // The file may go only once the batch is committed: a rollback brings back the row, but
        // could not bring back a deleted file.
        store->Delete(1);
        store->Durable(42, 1);
        return true;
    }));
    EXPECT_EQ(store->LastError(), "chanson absente de la bibliothèque");
    EXPECT_EQ(FileLength(SongPath(1)), 4);
    EXPECT_EQ(Ids(store->Read().loads), IdList{1});
    // Given up by its steps.
    EXPECT_FALSE(store->Batch([&] { return store->AddLoad(Queued(2)) && false; }));
    EXPECT_EQ(store->LastError(), "modifications abandonnées");
    EXPECT_EQ(Ids(store->Read().loads), IdList{1});
    // A failure inside a batch within it undoes the outer one too.
    EXPECT_FALSE(store->Batch([&] {
        store->AddLoad(Queued(2));
        // The inner batch's result is dropped on purpose: its failure has to reach the outer batch
        // without the steps passing it on.
        store->Batch([&] { return store->Rename(42, "x"); });
        return true;
    }));
    EXPECT_EQ(Ids(store->Read().loads), IdList{1});
    // Song 2 can be added now, which shows that the three batches undone above left no trace of
    // it.
    EXPECT_TRUE(store->Batch([&] { return store->AddLoad(Queued(2)) && store->AddLoad(Queued(3)); }));
    EXPECT_EQ(Ids(store->Read().loads), (IdList{1, 2, 3}));
}

}  // namespace
