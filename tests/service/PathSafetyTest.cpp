// Request paths that try to leave the catalogue, and the checks that stop
// them before any lookup; files opened beneath their folder only.
#include "service/FileAccess.h"
#include "service/PathSafety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace sonvyr;
namespace fs = std::filesystem;

TEST(ServicePathSafety, TargetsSplitIntoDecodedSegments)
{
    // The expected segments are the decoded bytes, so %e9 becomes the single byte 0xE9. A slash at
    // the end leaves an empty last segment, which is why "/" gives one empty segment and
    // "/radio/1004/" gives three.
    struct Case
    {
        std::string target;
        std::vector<std::string> segments;
    } cases[] = {
        {"/", {""}},
        {"/open/1004", {"open", "1004"}},
        {"/search/0/caf%e9_noir", {"search", "0", "caf\xe9_noir"}},
        {"/search/0/", {"search", "0", ""}},
        {"/radio/1004/?autoplay=1", {"radio", "1004", ""}},
        {"/find?q=a/../b", {"find"}},   // the query is not a path
    };
    for (const Case& c : cases) {
        // A new vector for each case keeps segments of an earlier target out of the comparison.
        std::vector<std::string> segments;
        EXPECT_TRUE(SplitRequestTarget(c.target, &segments)) << c.target;
        EXPECT_EQ(segments, c.segments) << c.target;
    }
}

TEST(ServicePathSafety, TargetsThatCouldLeaveTheCatalogueAreRefused)
{
    // Dot segments are refused in plain and in encoded form, in either letter case, so the check
    // has to see decoded text. Encoded slashes and backslashes are refused too: a segment such as
    // "..%2f..%2fetc%2fpasswd" holds no separator when the target is split, but would climb once
    // decoded and used as a file name.
    const std::string refused[] = {
        "",
        "open/1004",                 // not from the root
        "http://evil/open/1004",
        "//etc/passwd",
        "/media//1004.mp3",
        "/media/../etc/passwd",
        "/media/./1004.mp3",
        "/media/%2e%2e/etc/passwd",
        "/media/%2E%2E",
        "/media/.%2e",
        "/radio/1004/sounds/..%2f..%2fetc%2fpasswd",   // encoded slashes
        "/radio/1004/sounds/%2fetc%2fpasswd",
        "/media/..%5c..%5cwin.ini",                    // encoded backslashes
        "/media/..\\..\\win.ini",
        "/open/1004%00",                               // NUL
        "/open/1004%0a",
        "/open/%zz",                                   // broken escapes
        "/open/%4",
        "/open/%",
    };
    for (const std::string& target : refused) {
        std::vector<std::string> segments;
        // Just the result is checked; what a refused target leaves in segments is not specified
        // here.
        EXPECT_FALSE(SplitRequestTarget(target, &segments)) << target;
    }
}

TEST(ServicePathSafety, IdentifiersAndFileNames)
{
    EXPECT_TRUE(IsCatalogueId("1004"));
    EXPECT_TRUE(IsCatalogueId("1"));
    // An id is made of ASCII digits alone: signs, exponents, blanks and hex prefixes are refused,
    // and so is a number of ten digits.
    for (const char* bad : {"", "-1", "1e3", "10 04", "1234567890", "..", "0x10", "\xd9\xa1\xd9\xa2"})
        EXPECT_FALSE(IsCatalogueId(bad)) << bad;

    std::string id;
    // The name must be an id followed by exactly ".mp3" in lower case, and id receives the part
    // before it. "a.mp3" fails for its stem, "1004.MP3" for its ending.
    EXPECT_TRUE(ParseAudioFileName("1004.mp3", &id));
    EXPECT_EQ(id, "1004");
    for (const char* bad : {".mp3", "1004.MP3", "1004.mp3.html", "../1004.mp3", "1004", "a.mp3"})
        EXPECT_FALSE(ParseAudioFileName(bad, &id)) << bad;
}

TEST(ServicePathSafety, FilesReachedThroughLinksMustStayInsideTheFolder)
{
    // The process id keeps test runs at the same time apart. A folder left by an earlier run with
    // the same id is removed first, as create_symlink would fail on a link that exists.
    const fs::path root = fs::temp_directory_path() / ("sonvyr-safety-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "music" / "album");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything looks at it.
    std::ofstream(root / "music" / "album" / "song.mp3") << "x";
    std::ofstream(root / "secret.mp3") << "x";
    fs::create_symlink(root / "secret.mp3", root / "music" / "escape.mp3");
    fs::create_symlink(root / "music" / "album" / "song.mp3", root / "music" / "inside.mp3");
    // This link leads to the folder above music, so a path through it leaves music although its
    // text begins with music's path.
    fs::create_symlink(root, root / "music" / "up");

    const std::string music = (root / "music").string();
    EXPECT_TRUE(IsFileInsideDirectory(music, (root / "music" / "album" / "song.mp3").string()));
    EXPECT_TRUE(IsFileInsideDirectory(music, (root / "music" / "inside.mp3").string()));
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music" / "escape.mp3").string()));
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music" / "up" / "secret.mp3").string()));
    // Joining with / keeps the ".." in the path, so the function receives it unresolved.
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music" / ".." / "secret.mp3").string()));
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music" / "album").string()));   // not a file
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music" / "missing.mp3").string()));
    // A folder whose name starts like the music folder's is not inside it.
    fs::create_directories(root / "music2");
    std::ofstream(root / "music2" / "other.mp3") << "x";
    EXPECT_FALSE(IsFileInsideDirectory(music, (root / "music2" / "other.mp3").string()));
    // remove_all deletes links themselves and does not follow them, so the "up" link back to root
    // does no harm here.
    fs::remove_all(root);
}

TEST(ServicePathSafety, FilesAreOpenedBeneathTheirFolderThroughNoLink)
{
    const fs::path root = fs::temp_directory_path() / ("sonvyr-beneath-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "music" / "album");
    std::ofstream(root / "music" / "album" / "song.mp3") << "song";
    std::ofstream(root / "secret.mp3") << "secret";
    fs::create_symlink(root / "secret.mp3", root / "music" / "escape.mp3");
    // A relative target is resolved from the link's own folder, so this one stays inside music. It
    // must still be refused, unlike in IsFileInsideDirectory, which accepts a link that ends
    // inside.
    fs::create_symlink("album/song.mp3", root / "music" / "inside.mp3");
    fs::create_symlink(root / "music" / "album", root / "music" / "linked");
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so
    // an open that waited would hang the test.
    ASSERT_EQ(mkfifo((root / "music" / "fifo.mp3").c_str(), 0600), 0);

    // The handle must outlive the loop below, which opens each path relative to its descriptor.
    const FileHandle folder = OpenFolder((root / "music").string());
    ASSERT_TRUE(folder);
    const std::pair<std::string, bool> cases[] = {
        {"album/song.mp3", true},
        {"inside.mp3", false},          // a link, even to a file inside
        {"escape.mp3", false},
        {"linked/song.mp3", false},     // a link on the way
        {"../secret.mp3", false},
        {"album/../album/song.mp3", false},
        {(root / "secret.mp3").string(), false},
        {"fifo.mp3", false},            // refused at once, not waited on
        {"album", false},
        {"missing.mp3", false},
        {"", false},
    };
    // Both functions have to give the same answers for the same table, so either can stand for the
    // other.
    for (auto open : {&OpenBeneath, &OpenBeneathStepByStep}) {
        for (const auto& c : cases) {
            uint64_t size = 0;
            const FileHandle file = open(folder.Fd(), c.first, &size);
            EXPECT_EQ(static_cast<bool>(file), c.second) << c.first;
            if (file) {
                // "song" is 4 bytes and "secret" is 6, so the size also shows which file was
                // opened.
                EXPECT_EQ(size, 4u);
            }
        }
    }
    fs::remove_all(root);
}
