/*
 * Checks the three text functions that lead from an entry page to the address of a sound file: one
 * cuts the base URL out of the page, one picks a path from a playlist by title, one joins base and
 * path. Each test feeds literal strings to a single function, so no test depends on another or on
 * a server. The first two functions hand their text back through an argument beside their result,
 * and the tests fix when that text counts.
 */
#include "catalogue/EntryPage.h"

#include <gtest/gtest.h>

TEST(EntryPageTest, BaseUrlLiesBetweenTheMarkers)
{
    wxString base;
    ASSERT_TRUE(ExtractBaseUrl("<a href=\"javascript:openRadio('http://h/r/42/?autoplay=')\">x</a>", base));
    EXPECT_EQ(base, "http://h/r/42/");
    // Markers that touch still count as a find: the result is true with an empty base, which a
    // caller can tell from a page without markers, where it is false.
    ASSERT_TRUE(ExtractBaseUrl("javascript:openRadio('?autoplay=')", base));
    EXPECT_EQ(base, "");

    // Set beforehand to show that a failed search leaves the caller's string alone. The last page
    // holds both markers in the wrong order, so finding each one somewhere is not enough.
    base = "unchanged";
    for (const char* page : {"no markers at all", "javascript:openRadio('http://h/ without end",
                             "http://h/?autoplay=') without start",
                             "?autoplay=') end before javascript:openRadio('http://h/"})
        EXPECT_FALSE(ExtractBaseUrl(page, base)) << page;
    EXPECT_EQ(base, "unchanged");
}

TEST(EntryPageTest, PlaylistEntryChoice)
{
    const struct {
        const char* what;
        const wchar_t* playlist;
        const wchar_t* title;
        EntryChoice result;
        const wchar_t* path;
    } cases[] = {
        {"second entry has the title", L"<x title=\"Autre\" path=\"a/autre.mp3\"/><x title=\"Song\" path=\"s/song.mp3\"/>",
         L"Song", EntryChoice::Chosen, L"s/song.mp3"},
        {"path contains the title", L"<x title=\"Other name\" path=\"files/Song.mp3\"/>", L"Song",
         EntryChoice::Chosen, L"files/Song.mp3"},
        {"first match wins", L"<x title=\"Song\" path=\"1.mp3\"/><x title=\"Song\" path=\"2.mp3\"/>", L"Song",
         EntryChoice::Chosen, L"1.mp3"},
        {"title match is case-sensitive", L"<x title=\"song\" path=\"a.mp3\"/>", L"Song", EntryChoice::NotFound, L""},
        {"empty title takes the first", L"<x title=\"A\" path=\"a.mp3\"/><x title=\"B\" path=\"b.mp3\"/>", L"",
         EntryChoice::Chosen, L"a.mp3"},
        {"accented title", L"<x title=\"Été\" path=\"e.mp3\"/>", L"Été", EntryChoice::Chosen, L"e.mp3"},
        {"no entry", L"<html>nothing here</html>", L"Song", EntryChoice::NotFound, L""},
        {"empty document", L"", L"Song", EntryChoice::NotFound, L""},
        {"matching entry with empty path", L"<x title=\"Song\" path=\"\"/>", L"Song", EntryChoice::NotFound, L""},
        {"title without path", L"<x title=\"A\" path=\"a.mp3\"/><x title=\"B\">", L"B", EntryChoice::NoPath, L""},
        {"title without path even after a match elsewhere", L"<x title=\"Song\">", L"Song", EntryChoice::NoPath, L""},
        {"path without end runs to the end", L"<x title=\"Song\" path=\"s.mp3", L"Song", EntryChoice::Chosen,
         L"s.mp3"},
        {"end marker before the path", L"<x title=\"So\"/>ng\" path=\"s.mp3", L"So\"/>ng", EntryChoice::NotFound,
         L""},
        {"end marker before the path, path still matches", L"<x title=\"A\"/>\" path=\"Song.mp3", L"Song",
         EntryChoice::Chosen, L"Song.mp3"},
    };
    for (const auto& c : cases) {
        // A row that expects Chosen must overwrite this text. For NotFound and NoPath the path is
        // not compared, so nothing here promises what it holds then.
        wxString path = "stale";
        EXPECT_EQ(ChoosePlaylistEntry(c.playlist, c.title, path), c.result) << c.what;
        if (c.result == EntryChoice::Chosen) {
            EXPECT_EQ(path, c.path) << c.what;
        }
    }
}

TEST(EntryPageTest, FileUrl)
{
    const struct {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"http://h/r/1/", "sounds/a.mp3", "http://h/r/1/sounds/a.mp3"},
        {"http://h/r/1", "a.mp3", "http://h/r/1a.mp3"},           // nothing added
        {"http://h/r/1/", "/a.mp3", "http://h/r/1//a.mp3"},       // nothing removed
        {"http://h/r/1/", "http://cdn/a.mp3", "http://cdn/a.mp3"},
        {"http://h/r/1/", "go.php?u=http://cdn/a.mp3", "go.php?u=http://cdn/a.mp3"},  // marker anywhere
        {"http://h/r/1/", "HTTP://cdn/a.mp3", "http://h/r/1/HTTP://cdn/a.mp3"},
        {"https://h/r/1/", "https://cdn/a.mp3", "https://cdn/a.mp3"},
        {"https://h/r/1/", "sounds/a.mp3", "https://h/r/1/sounds/a.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeFileUrl(c.base, c.path), c.url) << c.path;
}
