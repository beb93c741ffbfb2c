// The music folder's index is a file like any other: what it says is tidied
// and capped as a scan's findings are, it is read a record at a time, and
// a start from it ends up no bigger than a start that scanned the folder.
#include "TestDir.h"
#include "WireClient.h"

#include "service/MusicFolder.h"
#include "service/MusicIndex.h"
#include "service/SongTags.h"
#include "service/Text.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sonvyr;

namespace {

// The sanitizers' allocators keep freed memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MemoryGoesBack = false;
#else
constexpr bool MemoryGoesBack = true;
#endif

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// An ID3v2.3 tag holding TIT2 and TPE1 in ISO-8859-1 (bytes as they are).
std::string Latin1Tag(const std::string& title, const std::string& artist)
{
    std::string frames;
    for (const auto& frame : {std::make_pair("TIT2", title), std::make_pair("TPE1", artist)}) {
        const uint32_t size = static_cast<uint32_t>(frame.second.size() + 1);
        frames += frame.first;
        frames += {char(size >> 24), char(size >> 16 & 0xFF), char(size >> 8 & 0xFF), char(size & 0xFF), 0, 0, 0};
        frames += frame.second;
    }
    const size_t size = frames.size();
    return std::string("ID3\x03\x00\x00", 6) +
           std::string{char(size >> 21 & 0x7F), char(size >> 14 & 0x7F), char(size >> 7 & 0x7F), char(size & 0x7F)} +
           frames;
}

long StatusKiB(const std::string& path, const char* name)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::atol(line.c_str() + std::strlen(name) + 1);
    }
    return -1;
}

// A folder of one song, scanned once so that its index is written; the
// index's path.
struct OneSongFolder
{
    explicit OneSongFolder(const TestDir& dir, const std::string& tag)
        : music((dir / "music").string()), indexFolder((dir / "index").string())
    {
        fs::create_directories(music);
        fs::create_directories(indexFolder);
        WriteFile(fs::path(music) / "song.mp3", tag);
        Catalogue scanned;
        std::string error;
        EXPECT_TRUE(ScanMusicFolder(music, &scanned, &error, indexFolder)) << error;
        if (!scanned.entries.empty()) {
            title = scanned.entries[0].title;
            artist = scanned.entries[0].artist;
        }
        indexPath = MusicIndexPath(indexFolder, fs::canonical(music).string());
    }

    // The index, its song's title and artist replaced by these bytes.
    void Forge(const std::string& forgedTitle, const std::string& forgedArtist) const
    {
        MusicIndex index = ReadMusicIndex(indexPath);
        ASSERT_EQ(index.size(), 1u);
        index[0].title = forgedTitle;
        index[0].artist = forgedArtist;
        ASSERT_TRUE(WriteMusicIndex(indexPath, index));
    }

    std::string music, indexFolder, indexPath;
    std::string title, artist;  // as the scan found them
};

}  // namespace

TEST(ServiceMusicIndex, TitlesFromTheIndexAreTidiedAndCappedAsAScanLeavesThem)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ISO-8859-1", "Caf\xe9 cr\xe8me"},
        {"control characters", "A\x01" "B\x1b" "C\x7f" "D"},
        {"blanks at both ends", "   Lune   "},
        {"4 KiB", std::string(4096, 'a')},
        {"60 KiB of ISO-8859-1", std::string(60 * 1024, '\xe9')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        TestDir dir;
        const OneSongFolder folder(dir, Latin1Tag(c.bytes, c.bytes));
        // The index says what the file's tag says, as raw as it came.
        folder.Forge(c.bytes, c.bytes);
        Catalogue started;
        ASSERT_TRUE(CatalogueFromIndex(folder.music, folder.indexFolder, &started)) << c.what;
        ASSERT_EQ(started.entries.size(), 1u);
        EXPECT_EQ(started.entries[0].title, folder.title) << c.what;
        EXPECT_EQ(started.entries[0].artist, folder.artist) << c.what;
        std::u32string decoded;
        EXPECT_TRUE(DecodeUtf8(started.entries[0].title, &decoded)) << c.what;
        EXPECT_LE(started.entries[0].title.size(), MostTagTextBytes) << c.what;
    }
}

TEST(ServiceMusicIndex, AnIndexWithAFieldPastItsCapIsDamagedAndReadInLittleMemory)
{
    TestDir dir;
    const OneSongFolder folder(dir, Latin1Tag("Vrai titre", "Moi"));
    ASSERT_EQ(folder.title, "Vrai titre");
    // A title of 16 MiB, as no scan writes it.
    folder.Forge(std::string(16 << 20, 'a'), "Moi");
    ASSERT_GT(fs::file_size(folder.indexPath), uintmax_t(16) << 20);

    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak resident size starts again from the present one
        ASSERT_TRUE(reset.flush());
    }
    const long before = StatusKiB("/proc/self/status", "VmHWM:");
    Catalogue started;
    EXPECT_FALSE(CatalogueFromIndex(folder.music, folder.indexFolder, &started));
    EXPECT_TRUE(ReadMusicIndex(folder.indexPath).empty());
    const long grown = StatusKiB("/proc/self/status", "VmHWM:") - before;
    std::printf("[ figures  ] an index of 16 MiB with one long title: refused in %.1f MB more\n", grown / 1024.0);
    EXPECT_LT(grown, 8 * 1024);

    // The start scans the folder instead, and writes the index right again.
    Catalogue scanned;
    std::string error;
    ASSERT_TRUE(ScanMusicFolder(folder.music, &scanned, &error, folder.indexFolder)) << error;
    EXPECT_EQ(scanned.entries[0].title, "Vrai titre");
    EXPECT_LT(fs::file_size(folder.indexPath), 1024u);
}

TEST(ServiceMusicIndex, AStartFromTheIndexEndsUpNoBiggerThanAScan)
{
    // Songs whose titles and artists take 1 KiB each: enough for their
    // catalogue to show in the service's memory (where the allocator gives
    // memory back; elsewhere a few, for the start from the index alone).
    const int songs = MemoryGoesBack ? 3000 : 300;
    TestDir dir;
    fs::create_directories(dir / "music");
    for (int i = 0; i < songs; ++i) {
        const std::string name = std::to_string(i);
        WriteFile(dir / "music" / (name + ".mp3"),
                  Latin1Tag(name + std::string(1100, 't'), name + std::string(1100, 'a')));
    }
    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    settings.cacheDir = (dir / "cache").string();
    settings.moreArgs = {"--quiet"};
    const auto resident = [](const CatalogueService& service) {
        return StatusKiB("/proc/" + std::to_string(service.Pid()) + "/status", "VmRSS:");
    };

    long scanned = 0;
    {
        CatalogueService firstRun(settings);  // no index yet: a scan
        ASSERT_TRUE(firstRun.IsRunning());
        ASSERT_EQ(Get(firstRun.Port(), "/search/0/1").status, 200);
        scanned = resident(firstRun);
    }
    WriteFile(dir / "music" / "1.mp3", Latin1Tag("Ensuite", "Moi"));
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const long fromIndex = resident(service);
    // Once the folder check has replaced the catalogue of the index.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string body = Get(service.Port(), "/open/2").body;
    while (body.find("Ensuite</h1>") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        body = Get(service.Port(), "/open/2").body;
    ASSERT_NE(body.find("Ensuite</h1>"), std::string::npos);
    // The catalogue of the index goes once the last request holding it has
    // ended, which may come a little after its answer: pages are asked for
    // until the memory has gone back (or for 20 s).
    const long limit = scanned + scanned / 10;
    long checked = resident(service);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MemoryGoesBack && checked >= limit && std::chrono::steady_clock::now() < settled) {
        ASSERT_EQ(Get(service.Port(), "/search/0/1").status, 200);
        checked = resident(service);
    }
    std::printf("[ figures  ] %d songs of 2 KiB of tags: %.1f MB resident after a scan, %.1f MB from the index, "
                "%.1f MB once checked\n",
                songs, scanned / 1024.0, fromIndex / 1024.0, checked / 1024.0);
    if (MemoryGoesBack) {
        EXPECT_LT(checked, limit);
    }
}

TEST(ServiceMusicIndex, AScanReadsTheIndexAlongItsListingAndWritesItAgainWhenItIsOff)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "index");
    const std::string music = (dir / "music").string();
    const std::string indexFolder = (dir / "index").string();
    for (const char* name : {"1", "2", "3"})
        WriteFile(dir / "music" / (std::string(name) + ".mp3"), Latin1Tag(std::string("Fichier ") + name, ""));
    const std::string indexPath = MusicIndexPath(indexFolder, fs::canonical(music).string());
    const auto titles = [&] {
        Catalogue catalogue;
        std::string error;
        EXPECT_TRUE(ScanMusicFolder(music, &catalogue, &error, indexFolder)) << error;
        std::vector<std::string> found;
        for (const Entry& entry : catalogue.entries)
            found.push_back(entry.title);
        return found;
    };
    titles();
    MusicIndex written = ReadMusicIndex(indexPath);
    ASSERT_EQ(written.size(), 3u);
    // Records a scan can tell from the files' own tags.
    for (IndexedFile& record : written)
        record.title = "Du registre " + record.relative;
    const std::string registered[] = {"Du registre 1.mp3", "Du registre 2.mp3", "Du registre 3.mp3"};

    struct Case
    {
        const char* what;
        std::function<void()> forge;
        std::vector<std::string> titles;  // what the scan finds
    } cases[] = {
        {"in order", [&] { WriteMusicIndex(indexPath, written); },
         {registered[0], registered[1], registered[2]}},
        {"out of order",
         [&] { WriteMusicIndex(indexPath, MusicIndex{written[1], written[0], written[2]}); },
         {"Fichier 1", registered[1], registered[2]}},
        {"a record of a file gone",
         [&] {
             IndexedFile gone = written[0];
             gone.relative = "0 parti.mp3";
             WriteMusicIndex(indexPath, MusicIndex{gone, written[0], written[1], written[2]});
         },
         {registered[0], registered[1], registered[2]}},
        {"cut short in its last record",
         [&] {
             WriteMusicIndex(indexPath, written);
             fs::resize_file(indexPath, fs::file_size(indexPath) - 10);
         },
         {registered[0], registered[1], "Fichier 3"}},
    };
    for (const Case& c : cases) {
        c.forge();
        EXPECT_EQ(titles(), c.titles) << c.what;
        // Written again as the scan found it: whole, in order, usable.
        const MusicIndex again = ReadMusicIndex(indexPath);
        ASSERT_EQ(again.size(), 3u) << c.what;
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].relative, std::to_string(i + 1) + ".mp3") << c.what;
            EXPECT_EQ(again[i].title, c.titles[i]) << c.what;
        }
    }
}
