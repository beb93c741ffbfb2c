// Songs' ids: new ones never meet the ids of songs kept from an earlier run.
#include "model/GrowingBytes.h"
#include "model/SongRecord.h"

#include <gtest/gtest.h>

#include <memory>

TEST(SongRecordTest, NewIdsStayAboveTheIdsKept)
{
    const SongId before = NextSongId();
    KeepSongIdsAbove(before + 1000);
    EXPECT_EQ(NextSongId(), before + 1001);
    // Never lowered.
    KeepSongIdsAbove(before + 5);
    EXPECT_EQ(NextSongId(), before + 1002);
}

TEST(SongRecordTest, ARecordKeptFromAnEarlierRunHoldsItsIdAndItsBytes)
{
    const SongId kept = NextSongId() + 500;
    const auto bytes = std::make_shared<GrowingBytes>();
    const SongRecord record(kept, "e1", "Titre", bytes);
    EXPECT_EQ(record.id, kept);
    EXPECT_EQ(record.bytes, bytes);
    EXPECT_EQ(record.Title(), "Titre");
    EXPECT_EQ(record.queuedTitle, "Titre");
    EXPECT_EQ(record.entryId, "e1");
    EXPECT_GT(NextSongId(), kept);
    // A new song's bytes are in memory unless given.
    const SongRecord fresh("e2", "Autre");
    ASSERT_TRUE(fresh.bytes);
    EXPECT_NE(dynamic_cast<GrowingBytes*>(fresh.bytes.get()), nullptr);
    EXPECT_GT(fresh.id, kept);
    const SongRecord unbacked(NextSongId(), "e3", "Sans", nullptr);
    EXPECT_NE(dynamic_cast<GrowingBytes*>(unbacked.bytes.get()), nullptr);
}
