// The folder where made-up songs are kept once encoded: private to its
// user, never trusted blindly, kept to its size.
#include "TestDir.h"
#include "WireClient.h"

#include "service/Catalogue.h"
#include "service/Mp3Encoder.h"
#include "service/Options.h"
#include "service/SongCache.h"
#include "service/SongStore.h"
#include "service/Synth.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace sonvyr;
namespace fs = std::filesystem;

namespace {

const int Seconds = 3;  // CatalogueService's songs

// Built on first use and kept until the process ends, so the references Song hands out stay valid
// across tests.
const Catalogue& Made()
{
    static const Catalogue catalogue = GenerateCatalogue();
    return catalogue;
}

// The id must exist: Find returns null for an unknown one, and the result is dereferenced
// unchecked.
const Entry& Song(const std::string& id)
{
    return *Made().Find(id);
}

// The bytes the service is expected to send for a song. Comparing them whole relies on synthesis
// and encoding giving the same output for the same seed, length, title and artist.
std::string Encoded(const Entry& entry, int seconds = Seconds)
{
    std::string mp3;
    EncodeMp3(SynthesiseTune(entry.seed, seconds), SynthSampleRate, entry.title, entry.artist, &mp3);
    return mp3;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Takes the file name from SongStore itself, so the tests follow its naming scheme without
// spelling it out. `seconds` goes into the store, so it has to equal the service's songSeconds:
// tests that set 10 there pass 10 here.
fs::path CacheFile(const fs::path& cache, const Entry& entry, int seconds = Seconds)
{
    return cache / fs::path(SongStore(Made(), cache.string(), seconds).CachePath(entry)).filename();
}

}  // namespace

// Plants a different kind of bad entry under each song's cache name before the service starts,
// then asks for each song. The reply must be the true encoding, and the bad entry must have been
// replaced by it on disk.
TEST(ServiceCache, EntriesThatAreNotWholeSongFilesAreMadeAgain)
{
    TestDir dir;
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all);
    std::ofstream(dir / "secret.txt") << "SECRET";

    const std::string good = Encoded(Song("1001"));
    // Following this link would either send the secret as a song or overwrite it with one; the
    // last check of the test covers the overwriting.
    fs::create_symlink(dir / "secret.txt", CacheFile(cache, Song("1001")));
    // Opening a FIFO for reading normally blocks until a writer comes, so a service that opened it
    // that way would leave the request hanging.
    ASSERT_EQ(mkfifo(CacheFile(cache, Song("1002")).c_str(), 0600), 0);
    // As long as a real song but with no MP3 data in it, so a plausible size is not enough to be
    // accepted.
    std::ofstream(CacheFile(cache, Song("1003")), std::ios::binary) << std::string(good.size(), 'g');
    // The right song's first 5000 bytes: a correct beginning that stops early.
    std::ofstream(CacheFile(cache, Song("1004")), std::ios::binary) << Encoded(Song("1004")).substr(0, 5000);
    std::ofstream(CacheFile(cache, Song("1005")), std::ios::binary) << "";
    // The whole right song with extra bytes after it, so a check that stops at the song's end
    // would miss them.
    std::ofstream(CacheFile(cache, Song("1006")), std::ios::binary) << Encoded(Song("1006")) + "trailing";
    std::ofstream(CacheFile(cache, Song("1007")), std::ios::binary) << Encoded(Song("1008"));  // another song's
    const fs::path badFolder = CacheFile(cache, Song("1009"));
    fs::create_directories(badFolder);
    std::string flipped = Encoded(Song("1008"));
    // The length and both ends of the file stay correct, so only a check that covers the content
    // in between can notice the change.
    flipped[flipped.size() / 2] ^= 0x04;  // one bit inside the sound
    std::ofstream(CacheFile(cache, Song("1008")), std::ios::binary) << flipped;

    CatalogueService::Settings settings;
    settings.cacheDir = cache.string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    for (const char* id : {"1001", "1002", "1003", "1004", "1005", "1006", "1007", "1008", "1009"}) {
        const RawReply reply = Get(service.Port(), "/media/" + std::string(id) + ".mp3");
        EXPECT_EQ(reply.status, 200) << id;
        const std::string expected = Encoded(Song(id));
        EXPECT_TRUE(reply.body == expected) << id << ": " << reply.body.size() << " bytes for " << expected.size();
        const fs::path file = CacheFile(cache, Song(id));
        // A directory holds 1009's name, so only the reply is checked for that song, not that a
        // file took the directory's place.
        if (std::string(id) != "1009") {
            // Checked first: reading a FIFO would wait for a writer.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)) && ReadText(file) == expected) << id;
        }
    }
    EXPECT_EQ(ReadText(dir / "secret.txt"), "SECRET");
}

TEST(ServiceCache, TheFolderIsPrivateAndLeftoversGoAtStart)
{
    TestDir dir;
    // A new folder is made for its user alone.
    {
        CatalogueService::Settings settings;
        // Neither `new` nor `cache` exists yet, so the service has to make both levels.
        settings.cacheDir = (dir / "new" / "cache").string();
        CatalogueService service(settings);
        ASSERT_TRUE(service.IsRunning());
        EXPECT_EQ(Get(service.Port(), "/media/1001.mp3").status, 200);
        EXPECT_EQ(fs::status(dir / "new" / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // Temporary files of a service that died while writing are cleared.
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all);
    // A real cache file name with the temporary suffix added, so it is recognisable as the
    // service's own leftover.
    const fs::path leftover = CacheFile(cache, Song("1001")).string() + ".tmp-4242-1-0";
    std::ofstream(leftover) << "half a song";
    {
        CatalogueService::Settings settings;
        settings.cacheDir = cache.string();
        CatalogueService service(settings);
        ASSERT_TRUE(service.IsRunning());
        // No song has been requested, so the clearing must have happened by the time the service
        // reports that it runs.
        EXPECT_FALSE(fs::exists(leftover));
    }
    // A folder that belongs to someone else is not used (nor are songs
    // refused for it).
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    const fs::path foreign = dir / "foreign";
    fs::create_directories(foreign);
    // The test runs as root here, so any other owner makes the folder foreign; the id needs no
    // account behind it.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    CatalogueService::Settings settings;
    settings.cacheDir = foreign.string();
    settings.logFile = (dir / "log").string();
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const RawReply reply = Get(service.Port(), "/media/1001.mp3");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == Encoded(Song("1001")));
    // The song was still served in full, so it was encoded without being stored in this folder.
    EXPECT_TRUE(fs::is_empty(foreign));
    // Stopped before the log is read, so the service is no longer writing to it.
    service.Stop();
    EXPECT_NE(ReadText(dir / "log").find("belongs to another user"), std::string::npos) << ReadText(dir / "log");
}

TEST(ServiceCache, AFolderOfOtherFilesIsNeverTouched)
{
    // The user's folder, given as the cache by mistake: photos, a draft
    // whose name looks like a temporary file, a folder mode of its own.
    TestDir dir;
    const fs::path given = dir / "photos";
    fs::create_directories(given);
    // Large next to the 1 MiB limit set below: a service that counted and trimmed this folder
    // would have reason to delete it.
    std::ofstream(given / "photo.jpg") << std::string(300 * 1024, 'p');
    std::ofstream(given / "notes.tmp-draft.txt") << "draft";
    std::ofstream(given / "1001-0123456789abcdef-3s-v1.mp3.tmp-1-x") << "not ours either";
    fs::permissions(given, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    {
        CatalogueService::Settings settings;
        settings.cacheDir = given.string();
        settings.songSeconds = 10;  // about 80 KB a song
        settings.moreArgs = {"--cache-limit", "1"};
        CatalogueService service(settings);
        ASSERT_TRUE(service.IsRunning());
        // Twenty songs of about 80 KB make some 1600 KB, over the 1 MiB limit, so old files have
        // to be removed during the loop. The checks on the user's files mean something only
        // because that removal really runs.
        for (int id = 1001; id <= 1020; ++id)
            ASSERT_EQ(Get(service.Port(), "/media/" + std::to_string(id) + ".mp3").status, 200) << id;
    }
    EXPECT_EQ(ReadText(given / "photo.jpg"), std::string(300 * 1024, 'p'));
    EXPECT_EQ(ReadText(given / "notes.tmp-draft.txt"), "draft");
    EXPECT_TRUE(fs::exists(given / "1001-0123456789abcdef-3s-v1.mp3.tmp-1-x"));
    // The marker is found in the service's own subfolder below, and must not appear in a folder
    // that holds somebody's files.
    EXPECT_FALSE(fs::exists(given / SongCache::MarkerName));
    EXPECT_EQ(fs::status(given).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    // The songs went into a folder of the service's own, marked, private
    // and kept to its limit.
    const fs::path own = given / SongCache::OwnFolderName;
    EXPECT_TRUE(fs::exists(own / SongCache::MarkerName));
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(CacheFile(own, Song("1020"), 10)));
    // Sums every entry in the folder, the marker included, so the limit is held against more than
    // the songs alone.
    uintmax_t total = 0;
    for (const auto& item : fs::directory_iterator(own))
        total += item.file_size();
    EXPECT_LE(total, 1024u * 1024u);
}

TEST(ServiceCache, TheFolderKeepsToItsLimitOldestOutFirst)
{
    TestDir dir;
    const fs::path cache = dir / "cache";
    CatalogueService::Settings settings;
    settings.cacheDir = cache.string();
    settings.songSeconds = 10;  // about 80 KB a song
    settings.moreArgs = {"--cache-limit", "1"};
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());

    for (int id = 1001; id <= 1020; ++id)
        ASSERT_EQ(Get(service.Port(), "/media/" + std::to_string(id) + ".mp3").status, 200) << id;
    uintmax_t total = 0;
    for (const auto& item : fs::directory_iterator(cache))
        total += item.file_size();
    EXPECT_LE(total, 1024u * 1024u);
    // The lower bound catches a cache that empties itself on reaching the limit: about 13 songs of
    // 80 KB fit in 1 MiB, well above half of it.
    EXPECT_GT(total, 512u * 1024u);
    EXPECT_TRUE(fs::exists(CacheFile(cache, Song("1020"), 10)));
    EXPECT_TRUE(fs::exists(CacheFile(cache, Song("1019"), 10)));
    // Twenty songs were stored and about 13 fit, so the first one must have gone while the last
    // two remain.
    EXPECT_FALSE(fs::exists(CacheFile(cache, Song("1001"), 10)));
}

TEST(ServiceCache, ASongAskedAgainIsKeptAsJustUsedAndKeepsItsVersion)
{
    TestDir dir;
    const fs::path cache = dir / "cache";
    CatalogueService::Settings settings;
    settings.cacheDir = cache.string();
    settings.songSeconds = 10;  // about 80 KB a song: twelve fit in the limit
    settings.moreArgs = {"--cache-limit", "1"};
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    auto get = [&](int id) { return Get(service.Port(), "/media/" + std::to_string(id) + ".mp3"); };

    for (int id = 1001; id <= 1012; ++id)
        ASSERT_EQ(get(id).status, 200) << id;
    // This request makes 1001 the most recently used, which leaves 1002 as the oldest.
    const std::string tag = get(1001).Header("ETag");  // the oldest, used again
    // Four more songs bring the total to sixteen, about 1280 KB, so some must go. By order of
    // creation 1001 would go first; by order of use it is 1002.
    for (int id = 1013; id <= 1016; ++id)
        ASSERT_EQ(get(id).status, 200) << id;
    EXPECT_TRUE(fs::exists(CacheFile(cache, Song("1001"), 10)));
    EXPECT_FALSE(fs::exists(CacheFile(cache, Song("1002"), 10)));
    // Used or not, a kept song is the same version.
    EXPECT_EQ(get(1001).Header("ETag"), tag);
}

// Clears both variables, calls DefaultCacheDir and puts them back before checking, because the
// environment is shared by every test in the process.
TEST(ServiceCache, WithoutHomeTheFolderIsTheUsersOwn)
{
    const char* names[] = {"XDG_CACHE_HOME", "HOME"};
    std::string saved[2];
    bool had[2];
    for (int i = 0; i < 2; ++i) {
        const char* value = std::getenv(names[i]);
        // Kept apart from the value, since an unset variable and an empty one both save as "" but
        // must be restored differently.
        had[i] = value != nullptr;
        saved[i] = value ? value : "";
        unsetenv(names[i]);
    }
    const std::string path = DefaultCacheDir();
    for (int i = 0; i < 2; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
    }
    // The user id has to be part of the path, such as "-1000" for user 1000, so that two users do
    // not get the same folder.
    EXPECT_NE(path.find("-" + std::to_string(geteuid())), std::string::npos) << path;
}
