// The songs' audio: made up, encoded as MP3, kept in the cache; the files
// open in the sound engine the program plays them with.
#include "service/Catalogue.h"
#include "service/Id3Tag.h"
#include "service/SongTags.h"
#include "service/Mp3Check.h"
#include "service/Mp3Encoder.h"
#include "service/SongCache.h"
#include "service/SongStore.h"
#include "service/Synth.h"

#include "AudioBytes.h"

#include "model/GrowingBytes.h"
#include "support/EngineLength.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

using namespace sonvyr;
namespace fs = std::filesystem;

namespace {

class ServiceSongStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("sonvyr-store-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    Catalogue catalogue = GenerateCatalogue();
};

// The length of an MP3 as the program's sound engine reads it, in seconds;
// < 0 if it refuses the bytes.
double Mp3Seconds(const std::string& bytes)
{
    auto song = std::make_shared<GrowingBytes>();
    song->Append(bytes.data(), bytes.size());
    song->Complete();
    const long length = EngineLengthMs(song);
    return length < 0 ? -1 : length / 1000.0;
}

}  // namespace

TEST_F(ServiceSongStore, SongsAreRealMp3OfTheirLength)
{
    SongStore store(catalogue, dir.string(), 0);
    const Entry& entry = catalogue.entries[0];
    const std::string mp3 = Bytes(store.Open(entry));
    EXPECT_EQ(mp3.compare(0, 3, "ID3"), 0);
    // 64 kbit/s: about 8 KB a second.
    EXPECT_NEAR(static_cast<double>(mp3.size()), entry.seconds * 8000.0, entry.seconds * 800.0);
    EXPECT_NEAR(Mp3Seconds(mp3), entry.seconds, 0.2);
}

TEST_F(ServiceSongStore, ASongIsMadeOnceAndTheSameEveryTime)
{
    const Entry& entry = catalogue.entries[5];
    std::string first;
    {
        SongStore store(catalogue, dir.string(), 3);
        first = Bytes(store.Open(entry));
        EXPECT_EQ(Bytes(store.Open(entry)), first);
        EXPECT_EQ(store.EncodedCount(), 1);
        EXPECT_TRUE(fs::exists(store.CachePath(entry)));
        EXPECT_NEAR(Mp3Seconds(first), 3.0, 0.1);
    }
    // A new store on the same folder finds it; one on another folder makes
    // the very same bytes again.
    SongStore again(catalogue, dir.string(), 3);
    EXPECT_EQ(Bytes(again.Open(entry)), first);
    EXPECT_EQ(again.EncodedCount(), 0);
    SongStore elsewhere(catalogue, (dir / "other").string(), 3);
    EXPECT_EQ(Bytes(elsewhere.Open(entry)), first);
    EXPECT_EQ(elsewhere.EncodedCount(), 1);
    // Another length is another file.
    SongStore longer(catalogue, dir.string(), 4);
    EXPECT_NE(longer.CachePath(entry), again.CachePath(entry));
}

TEST_F(ServiceSongStore, SongsOfEveryLengthAreFoundInTheCache)
{
    // The check reads a song 64 KiB at a time: songs of one block, of a
    // frame that crosses a block's end, of several blocks.
    const Entry& entry = catalogue.entries[6];
    for (int seconds : {3, 10, 20, 60}) {
        SCOPED_TRACE(seconds);
        SongStore store(catalogue, dir.string(), seconds);
        const std::string first = Bytes(store.Open(entry));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(Bytes(store.Open(entry)), first);
        EXPECT_EQ(store.EncodedCount(), 1) << "made again instead of found";
    }

    // Across the blocks every byte counts: one flipped anywhere around a
    // block's end is found.
    std::string mp3;
    ASSERT_TRUE(EncodeMp3(SynthesiseTune(entry.seed, 10), SynthSampleRate, entry.title, entry.artist, &mp3));
    const std::string tag = BuildId3v2Tag(entry.title, entry.artist);
    const size_t blockEnd = tag.size() + 64 * 1024;
    ASSERT_GT(mp3.size(), blockEnd + 300);
    for (size_t at : {size_t(0), blockEnd - 1, blockEnd, blockEnd + 40, blockEnd + 150, mp3.size() - 1}) {
        SCOPED_TRACE(at);
        std::string bytes = mp3;
        if (at > 0)
            bytes[at] ^= 0x08;
        const int fd = memfd_create("song", MFD_CLOEXEC);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(IsEncodedSong(fd, bytes.size(), tag, 10), at == 0);
        close(fd);
    }
}

TEST_F(ServiceSongStore, ParallelRequestsForOneSongEncodeItOnce)
{
    SongStore store(catalogue, dir.string(), 2);
    const Entry& entry = catalogue.entries[9];
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&store, &entry, &result] { result = Bytes(store.Open(entry)); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& result : results) {
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result, results[0]);
    }
    EXPECT_EQ(store.EncodedCount(), 1);
    // Only the song itself is left in the cache (beside the folder's
    // marker), no temporary file.
    size_t files = 0;
    for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().filename() == SongCache::MarkerName)
            continue;
        EXPECT_EQ(item.path().string(), store.CachePath(entry));
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(ServiceSongStore, SongsAreMadeTwoAtATime)
{
    SongStore store(catalogue, dir.string(), 3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 6; ++i)
        threads.emplace_back([&store, &entry = catalogue.entries[10 + i]] { store.Open(entry); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(store.EncodedCount(), 6);
    EXPECT_GE(store.MostSynthesesAtOnce(), 1u);
    EXPECT_LE(store.MostSynthesesAtOnce(), SynthesesAtOnce);
}

TEST_F(ServiceSongStore, CacheEntriesAreKeptWholeAndCheckedWhenFound)
{
    SongCache cache(dir.string(), 1 << 20);
    ASSERT_EQ(cache.Problem(), "");
    const auto whole = [](int, uint64_t size) { return size == 5; };
    const std::string a = "1001-0123456789abcdef-3s-v1.mp3";
    EXPECT_FALSE(cache.Find(a, whole).file);
    const AudioFile stored = cache.Store(a, "short");
    ASSERT_TRUE(stored.file);
    EXPECT_EQ(stored.size, 5u);
    const AudioFile found = cache.Find(a, whole);
    ASSERT_TRUE(found.file);
    EXPECT_EQ(found.size, 5u);
    // Replaced whole; the check decides what may be served.
    cache.Store(a, "longer");
    EXPECT_FALSE(cache.Find(a, whole).file);
    // The song and the folder's marker.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A cache that cannot be made still gives the bytes back.
    SongCache nowhere((dir / a / "cache").string(), 1 << 20);
    EXPECT_NE(nowhere.Problem(), "");
    const AudioFile kept = nowhere.Store("1002-0123456789abcdef-3s-v1.mp3", "bytes");
    ASSERT_TRUE(kept.file);
    EXPECT_EQ(kept.size, 5u);
}

TEST_F(ServiceSongStore, OnlyWholeSongsOfTheirLengthPassTheCacheCheck)
{
    const Entry& entry = catalogue.entries[2];
    const Entry& other = catalogue.entries[3];
    std::string mp3;
    std::string otherMp3;
    ASSERT_TRUE(EncodeMp3(SynthesiseTune(entry.seed, 3), SynthSampleRate, entry.title, entry.artist, &mp3));
    ASSERT_TRUE(EncodeMp3(SynthesiseTune(other.seed, 3), SynthSampleRate, other.title, other.artist, &otherMp3));
    const std::string tag = BuildId3v2Tag(entry.title, entry.artist);
    std::string brokenFirst = mp3;
    brokenFirst[tag.size()] = 0;
    std::string brokenMiddle = mp3;
    size_t at = tag.size();
    for (int frame = 0; frame < 50; ++frame)
        at += 208 + ((static_cast<unsigned char>(mp3[at + 2]) >> 1) & 1);
    brokenMiddle[at + 1] = 0;  // the 51st frame's header
    std::string flippedSound = mp3;
    flippedSound[at + 100] ^= 0x10;  // inside the 51st frame's audio: only the music CRC tells
    std::string flippedLast = mp3;
    flippedLast[mp3.size() - 1] ^= 0x01;

    const std::pair<std::string, bool> cases[] = {
        {mp3, true},
        {mp3.substr(0, mp3.size() - 1), false},
        {mp3.substr(0, mp3.size() - 209), false},
        {mp3 + "x", false},
        {brokenFirst, false},
        {brokenMiddle, false},
        {flippedSound, false},
        {flippedLast, false},
        {otherMp3, false},
        {std::string(mp3.size(), 'g'), false},
        {"", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string& bytes = cases[i].first;
        const int fd = memfd_create("song", MFD_CLOEXEC);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(IsEncodedSong(fd, bytes.size(), tag, 3), cases[i].second) << i;
        if (i == 0) {
            EXPECT_FALSE(IsEncodedSong(fd, bytes.size(), tag, 2));
            EXPECT_FALSE(IsEncodedSong(fd, bytes.size(), tag, 4));
        }
        close(fd);
    }
}

TEST_F(ServiceSongStore, AnUnwritableCacheStillGivesTheSong)
{
    fs::create_directories(dir);
    const fs::path blocker = dir / "file";
    std::ofstream(blocker) << "x";
    SongStore store(catalogue, (blocker / "cache").string(), 2);  // a folder under a file
    EXPECT_NE(store.CacheProblem(), "");
    EXPECT_NEAR(Mp3Seconds(Bytes(store.Open(catalogue.entries[1]))), 2.0, 0.1);
}

TEST_F(ServiceSongStore, TunesDifferFromSongToSong)
{
    const auto a = SynthesiseTune(1, 2);
    const auto b = SynthesiseTune(2, 2);
    ASSERT_EQ(a.size(), 2u * SynthSampleRate);
    EXPECT_EQ(a, SynthesiseTune(1, 2));
    EXPECT_NE(a, b);
    float peak = 0;
    for (float s : a)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.1f);   // audible
    EXPECT_LE(peak, 1.0f);   // not clipped beyond full scale
}
