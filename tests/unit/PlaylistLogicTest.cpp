#include "model/PlaylistLogic.h"

#include <gtest/gtest.h>

TEST(PlaylistLogic, MovesKeepTheCurrentSongOnItsRecord)
{
    // Five songs; (move, selected, current) -> (target, new current).
    const struct {
        PlaylistMove move;
        int selected, current, target, newCurrent;
    } cases[] = {
        {PlaylistMove::Top, 3, 3, 0, 0},    {PlaylistMove::Top, 3, 1, 0, 2},
        {PlaylistMove::Top, 3, 4, 0, 4},    {PlaylistMove::Up, 2, 2, 1, 1},
        {PlaylistMove::Up, 2, 1, 1, 2},     {PlaylistMove::Up, 2, 0, 1, 0},
        {PlaylistMove::Down, 2, 2, 3, 3},   {PlaylistMove::Down, 2, 3, 3, 2},
        {PlaylistMove::Down, 2, 4, 3, 4},   {PlaylistMove::Bottom, 1, 1, 4, 4},
        {PlaylistMove::Bottom, 1, 3, 4, 2}, {PlaylistMove::Bottom, 1, 0, 4, 0},
    };
    for (const auto& c : cases) {
        const MovePlan plan = PlanMove(c.move, c.selected, c.current, 5);
        EXPECT_EQ(plan.target, c.target) << int(c.move) << " " << c.selected << " " << c.current;
        EXPECT_EQ(plan.current, c.newCurrent) << int(c.move) << " " << c.selected << " " << c.current;
    }
}

TEST(PlaylistLogic, ADroppedSongTakesThePlaceOfTheRowItFallsOn)
{
    struct Case
    {
        int from, onto, current, target, newCurrent;
    };
    // Five songs, the current one marked.
    const Case cases[] = {
        {0, 3, 2, 3, 1},   // down past the current song: it moves up one
        {4, 1, 2, 1, 3},   // up past it: it moves down one
        {2, 4, 2, 4, 4},   // the current song itself
        {2, -1, 2, 4, 4},  // below the last row: to the end
        {0, -1, 4, 4, 3},
        {3, 4, 1, 4, 1},   // both below the current song: it stays
        {1, 0, 3, 0, 3},   // both above it
        {1, 1, 1, 1, 1},   // dropped on itself: nothing moves
        {0, 2, 2, 2, 1},   // onto the current song from above
        {4, 2, 2, 2, 3},   // onto the current song from below
    };
    for (const Case& c : cases) {
        const MovePlan plan = PlanDrop(c.from, c.onto, c.current, 5);
        EXPECT_EQ(plan.target, c.target) << c.from << " onto " << c.onto << ", current " << c.current;
        EXPECT_EQ(plan.current, c.newCurrent) << c.from << " onto " << c.onto << ", current " << c.current;
    }
}

TEST(PlaylistLogic, NextAndPreviousWrapAround)
{
    EXPECT_EQ(NextIndex(0, 3), 1);
    EXPECT_EQ(NextIndex(2, 3), 0);
    EXPECT_EQ(PreviousIndex(0, 3), 2);
    EXPECT_EQ(PreviousIndex(2, 3), 1);
}

TEST(PlaylistLogic, OnlyTheWordSaveInAnyCaseSaves)
{
    for (const char* label : {"save", "SAVE", "Save", "sAvE"})
        EXPECT_TRUE(IsSaveLabel(label)) << label;
    for (const char* label : {"save ", "saved", " save", "", "sauver"})
        EXPECT_FALSE(IsSaveLabel(label)) << label;
}

TEST(PlaylistLogic, InfoTextShowsTheFolderOfTheFileAndItsSize)
{
    EXPECT_EQ(SongInfoText(L"Café", "http://h:1/radio/7/sounds/a.mp3", 1536),
              wxString(L"Fichier : Café\nUrl : http://h:1/radio/7/sounds\nTaille : 1.50 Ko (1536 octets)"));
    EXPECT_EQ(SongInfoText("t", "noslash", 10), "Fichier : t\nUrl : noslash\nTaille : 10 Octets (10 octets)");
}
