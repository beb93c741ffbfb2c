// The user's own music folder served by the real program: a file swapped
// for a link while it is asked for never leads outside the folder, and tag
// text of any kind reaches pages and playlists as clean UTF-8.
#include "TestDir.h"
#include "WireClient.h"

#include "service/FolderRefresh.h"
#include "service/MusicFolder.h"
#include "service/MusicIndex.h"
#include "service/Router.h"
#include "service/SongStore.h"
#include "service/Text.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// True when every character of a UTF-8 text may stand in an XML document.
bool IsXmlText(const std::string& text)
{
    std::u32string characters;
    if (!sonvyr::DecodeUtf8(text, &characters))
        return false;
    for (char32_t c : characters) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            return false;
    }
    return true;
}

// An ID3v2.4 tag with these TIT2 and TPE1 frame bodies (encoding byte first).
std::string Tag(const std::string& title, const std::string& artist)
{
    std::string frames;
    for (const auto& frame : {std::make_pair("TIT2", title), std::make_pair("TPE1", artist)}) {
        const size_t size = frame.second.size();
        frames += frame.first;
        frames += {char(size >> 21 & 0x7F), char(size >> 14 & 0x7F), char(size >> 7 & 0x7F), char(size & 0x7F), 0, 0};
        frames += frame.second;
    }
    const size_t size = frames.size();
    return std::string("ID3\x04\x00\x00", 6) +
           std::string{char(size >> 21 & 0x7F), char(size >> 14 & 0x7F), char(size >> 7 & 0x7F), char(size & 0x7F)} +
           frames;
}

}  // namespace

TEST(ServiceMusicFolder, AFileSwappedForALinkNeverLeadsOutside)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    WriteFile(dir / "music" / "song.mp3", "INSIDE the music folder");
    WriteFile(dir / "secret.mp3", "OUTSIDE: a private file");
    fs::create_hard_link(dir / "music" / "song.mp3", dir / "kept");  // the same file, to put back

    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    // The file becomes a link to the private file and back, as fast as can be.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const std::string song = (dir / "music" / "song.mp3").string();
        const std::string linkName = (dir / "music" / ".link").string();
        const std::string realName = (dir / "music" / ".real").string();
        const std::string secret = (dir / "secret.mp3").string();
        const std::string kept = (dir / "kept").string();
        while (!done) {
            // A turn that fails (the name still there) is tried again.
            (void)!symlink(secret.c_str(), linkName.c_str());
            std::rename(linkName.c_str(), song.c_str());
            (void)!link(kept.c_str(), realName.c_str());
            std::rename(realName.c_str(), song.c_str());
        }
    });
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 8000; ++i) {
        const RawReply reply = Get(service.Port(), "/media/1.mp3");
        inside += reply.body.find("INSIDE") != std::string::npos ? 1 : 0;
        outside += reply.body.find("OUTSIDE") != std::string::npos ? 1 : 0;
    }
    done = true;
    swapper.join();
    std::printf("[ figures  ] 8000 requests while the file was swapped: %d served it, %d served the file "
                "outside\n",
                inside, outside);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
}

TEST(ServiceMusicFolder, TagTextOfAnyKindBecomesCleanText)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    // A frame that says UTF-8 and holds a UTF-16 byte order mark and
    // control characters; an artist in Latin-1 marked as such, with a
    // control character.
    WriteFile(dir / "music" / "1 tagged.mp3", Tag(std::string("\x03\xff\xfe" "Ab\x01" "c\x7f" "d", 10),
                                           std::string("\x00" "Caf\xe9\x1b", 7)));
    // A file name that is not UTF-8 either.
    WriteFile(dir / "music" / "Ren\xe9\x07.mp3", "no tags at all");

    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    const RawReply playlist = Get(service.Port(), "/radio/1/sounds/playlist.php");
    EXPECT_EQ(playlist.status, 200);
    EXPECT_TRUE(IsXmlText(playlist.body)) << playlist.body;
    // TagLib drops a frame said to be UTF-8 that is not: the file's name.
    EXPECT_NE(playlist.body.find("title=\"1 tagged\""), std::string::npos) << playlist.body;
    EXPECT_NE(playlist.body.find("artist=\"Caf\xc3\xa9\""), std::string::npos) << playlist.body;

    for (const std::string& target : {std::string("/search/0/"), std::string("/open/1"), std::string("/open/2"),
                                      std::string("/radio/2/sounds/playlist.php"), std::string("/")}) {
        const RawReply reply = Get(service.Port(), target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_TRUE(IsXmlText(reply.body)) << target;
    }
    EXPECT_NE(Get(service.Port(), "/open/2").body.find("Ren\xc3\xa9</h1>"), std::string::npos);
}

TEST(ServiceMusicFolder, TagTextIsCappedSoThatPagesStaySmall)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    // Ten files whose titles and artists take 4 MiB each.
    const std::string huge = std::string("\x00", 1) + std::string(4 << 20, 'a');
    for (int i = 0; i < 10; ++i)
        WriteFile(dir / "music" / ("song" + std::to_string(i) + ".mp3"), Tag(huge, huge));

    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const std::string capped = std::string(1021, 'a') + "\xe2\x80\xa6";  // 1 KiB ending with "…"
    for (const std::string& target : {std::string("/"), std::string("/search/0/"), std::string("/search/0/aaa"),
                                      std::string("/open/1"), std::string("/radio/1/"),
                                      std::string("/radio/1/sounds/playlist.php")}) {
        const RawReply reply = Get(service.Port(), target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_LT(reply.body.size(), 1u << 20) << target;
        EXPECT_NE(reply.body.find(capped), std::string::npos) << target;
        EXPECT_EQ(reply.body.find(std::string(1022, 'a')), std::string::npos) << target;
    }
}

TEST(ServiceMusicFolder, AnIndexSparesReadingUnchangedFiles)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "index");
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Un", ""));
    WriteFile(dir / "music" / "2.mp3", Tag(std::string("\x00", 1) + "Deux", ""));
    const auto titles = [&] {
        sonvyr::Catalogue catalogue;
        std::string error;
        EXPECT_TRUE(sonvyr::ScanMusicFolder((dir / "music").string(), &catalogue, &error, (dir / "index").string()))
            << error;
        std::vector<std::string> found;
        for (const sonvyr::Entry& entry : catalogue.entries)
            found.push_back(entry.title);
        return found;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"Un", "Deux"}));
    const std::string indexPath =
        sonvyr::MusicIndexPath((dir / "index").string(), fs::canonical(dir / "music").string());
    sonvyr::MusicIndex index = sonvyr::ReadMusicIndex(indexPath);
    ASSERT_EQ(index.size(), 2u);

    // What the index says of an unchanged file is taken as it is: the file
    // is not read again.
    ASSERT_EQ(index[0].relative, "1.mp3");
    index[0].title = "Du registre";
    ASSERT_TRUE(sonvyr::WriteMusicIndex(indexPath, index));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Du registre", "Deux"}));

    // A file of another size, or of the same size written since, is read.
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Un bis", ""));
    WriteFile(dir / "music" / "2.mp3", Tag(std::string("\x00", 1) + "Troi", ""));
    fs::last_write_time(dir / "music" / "2.mp3", fs::last_write_time(dir / "music" / "2.mp3") + std::chrono::seconds(2));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Un bis", "Troi"}));

    // A damaged index is no index.
    WriteFile(indexPath, "sonvyr-music-index 1\nbroken");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Un bis", "Troi"}));
}

// A start answers from the last run's index at once, and the check of the
// folder made meanwhile replaces it: with the retitled and the new songs.
TEST(ServiceMusicFolder, AStartAnswersFromTheIndexUntilTheFolderCheckReplacesIt)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "index");
    const std::string music = (dir / "music").string();
    const std::string indexFolder = (dir / "index").string();
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Avant", ""));
    WriteFile(dir / "music" / "2.mp3", Tag(std::string("\x00", 1) + "Deux", ""));
    fs::create_symlink("2.mp3", dir / "music" / "3 lien.mp3");
    {
        sonvyr::Catalogue lastRun;
        std::string error;
        ASSERT_TRUE(sonvyr::ScanMusicFolder(music, &lastRun, &error, indexFolder)) << error;
    }
    // Since the last run: one song retitled, one added.
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Ensuite", ""));
    WriteFile(dir / "music" / "4.mp3", Tag(std::string("\x00", 1) + "Quatre", ""));

    auto kept = std::make_shared<sonvyr::Catalogue>();
    ASSERT_TRUE(sonvyr::CatalogueFromIndex(music, indexFolder, kept.get()));
    const auto live = std::make_shared<sonvyr::LiveCatalogue>(kept);
    sonvyr::SongStore store(*kept, (dir / "cache").string(), 0);
    const sonvyr::Router router(live, store, 0);
    kept.reset();  // the live catalogue alone holds it now
    const auto page = [&](const std::string& target) { return router.Handle(target, "localhost"); };

    // Before the check: the index's songs, the link's file served by its
    // real place as the full scan serves it.
    EXPECT_NE(page("/open/1").body.find("Avant</h1>"), std::string::npos);
    EXPECT_EQ(page("/open/4").status, 404);
    const sonvyr::Reply link = page("/media/3.mp3");
    ASSERT_NE(link.song, nullptr);
    EXPECT_EQ(router.OpenSong(*link.song).status, 200);
    // A song asked for now keeps its entry through the replacement.
    const sonvyr::Reply asked = page("/media/1.mp3");
    ASSERT_NE(asked.song, nullptr);

    // A check stopped before its end leaves the catalogue as it is.
    std::atomic<bool> stop{true};
    sonvyr::RefreshFromFolder(music, indexFolder, *live, stop);
    EXPECT_NE(page("/open/1").body.find("Avant</h1>"), std::string::npos);

    stop = false;
    std::thread check([&] { sonvyr::RefreshFromFolder(music, indexFolder, *live, stop); });
    check.join();
    EXPECT_NE(page("/open/1").body.find("Ensuite</h1>"), std::string::npos);
    EXPECT_NE(page("/open/4").body.find("Quatre</h1>"), std::string::npos);
    EXPECT_EQ(asked.song->title, "Avant");
    EXPECT_EQ(router.OpenSong(*asked.song).status, 200);
}

// The real program: a start with an index answers before the folder is
// checked again, and then serves what the check found.
TEST(ServiceMusicFolder, AStartWithAnIndexServesTheCheckedFolderOnceItIsRead)
{
    TestDir dir;
    fs::create_directories(dir / "music");
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Avant", ""));
    CatalogueService::Settings settings;
    settings.musicDir = (dir / "music").string();
    settings.cacheDir = (dir / "cache").string();
    {
        CatalogueService firstRun(settings);
        ASSERT_TRUE(firstRun.IsRunning());
    }
    WriteFile(dir / "music" / "1.mp3", Tag(std::string("\x00", 1) + "Ensuite", ""));
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string body = Get(service.Port(), "/open/1").body;
    while (body.find("Ensuite</h1>") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        EXPECT_NE(body.find("Avant</h1>"), std::string::npos) << body;
        body = Get(service.Port(), "/open/1").body;
    }
    EXPECT_NE(body.find("Ensuite</h1>"), std::string::npos) << body;
}
