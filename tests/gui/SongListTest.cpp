#include "model/SongRecord.h"

#include <gtest/gtest.h>

TEST(SongList, UnlinkingLeavesTheRecordToItsCaller)
{
    auto* record = new SongRecord;
    EXPECT_EQ(record->GetState(), Queued);
    EXPECT_EQ(record->data.GetDataLen(), 0u);
    g_songList.Append(record);
    ASSERT_TRUE(g_songList.DeleteObject(record));
    // Still alive: the list does not own records while the program runs.
    record->title = L"encore là";
    delete record;
}

TEST(SongList, RecordsLeftAtExitAreReleasedWithTheList)
{
    // Left in the list on purpose: the exit handler hands them to the list,
    // and the sanitizer build reports them if they leak. They stay Queued, so
    // no later test's playlist takes them in.
    for (int i = 0; i < 3; ++i) {
        auto* record = new SongRecord;
        record->data.AppendData("ID3", 3);
        g_songList.Append(record);
    }
    EXPECT_GE(g_songList.GetCount(), 3u);
}
