// A song's bytes as they arrive, kept in memory or in a file: appended by
// one thread, read and waited for by another at the same time. Every case
// runs on both kinds of storage.
#include "model/FileBytes.h"
#include "model/GrowingBytes.h"
#include "model/SongFile.h"
#include "service/TestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>

namespace {

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string ReadBack(const SongBytes& bytes, uint64_t offset, size_t count)
{
    std::string read(count, '\0');
    read.resize(bytes.ReadAt(offset, read.data(), count));
    return read;
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The two places a song's bytes are kept; each makes fresh, empty bytes.
struct InMemory
{
    static std::shared_ptr<SongBytes> Make(const TestDir&, int) { return std::make_shared<GrowingBytes>(); }
};

struct InFile
{
    static std::shared_ptr<SongBytes> Make(const TestDir& dir, int number)
    {
        std::string error;
        auto bytes = FileBytes::Create((dir / ("song-" + std::to_string(number) + ".mp3")).string(),
                                       FileBytes::IfPresent::Refuse, &error);
        EXPECT_TRUE(bytes) << error;
        return bytes;
    }
};

template <typename Kind>
class SongBytesTest : public testing::Test
{
protected:
    std::shared_ptr<SongBytes> Fresh() { return Kind::Make(dir, ++m_made); }

    TestDir dir;

private:
    int m_made = 0;
};

struct KindName
{
    template <typename Kind>
    static std::string GetName(int)
    {
        return std::is_same_v<Kind, InMemory> ? "InMemory" : "InFile";
    }
};

using Kinds = testing::Types<InMemory, InFile>;
TYPED_TEST_SUITE(SongBytesTest, Kinds, KindName);

}  // namespace

TYPED_TEST(SongBytesTest, PiecesAcrossChunkEdgesReadBackWhole)
{
    constexpr size_t chunk = GrowingBytes::kChunkSize;
    const size_t pieceSizes[] = {1, 1000, chunk - 1, chunk, chunk + 1, 3 * chunk + 17};
    for (size_t piece : pieceSizes) {
        SCOPED_TRACE(piece);
        // Byte by byte, across one edge: a write each is slow in a file.
        const std::string song = Pattern(piece == 1 ? chunk + 1234 : 3 * chunk + 12345);
        const std::shared_ptr<SongBytes> owned = this->Fresh();
        ASSERT_TRUE(owned);
        SongBytes& bytes = *owned;
        for (size_t at = 0; at < song.size(); at += piece)
            ASSERT_TRUE(bytes.Append(song.data() + at, std::min(piece, song.size() - at)));
        EXPECT_EQ(bytes.Size(), song.size());
        EXPECT_EQ(bytes.Copy(), song);
        // Stretches that cross one edge, several, or run past the end.
        EXPECT_EQ(ReadBack(bytes, chunk - 10, 20), song.substr(chunk - 10, 20));
        EXPECT_EQ(ReadBack(bytes, 100, 2 * chunk + 50), song.substr(100, 2 * chunk + 50));
        EXPECT_EQ(ReadBack(bytes, song.size() - 5, 100), song.substr(song.size() - 5));
        EXPECT_EQ(ReadBack(bytes, song.size(), 100), "");
        EXPECT_EQ(ReadBack(bytes, 0, 0), "");
    }
}

TYPED_TEST(SongBytesTest, AReaderSeesEveryByteWhileTheWriterAppends)
{
    const std::string song = Pattern(3 << 20);
    const std::shared_ptr<SongBytes> owned = this->Fresh();
    ASSERT_TRUE(owned);
    SongBytes& bytes = *owned;
    bytes.Announce(song.size());
    std::thread writer([&] {
        std::mt19937 random(11);
        for (size_t at = 0; at < song.size();) {
            const size_t piece = std::min<size_t>(1 + random() % 70000, song.size() - at);
            bytes.Append(song.data() + at, piece);
            at += piece;
        }
        bytes.Complete();
    });
    // Reads in odd steps from wherever it got to, waiting whenever it
    // catches up.
    const std::atomic<bool> never{false};
    std::string read;
    for (;;) {
        const ByteSourceState state = bytes.WaitBeyond(read.size(), never);
        EXPECT_EQ(state.announced, song.size());
        read += ReadBack(bytes, read.size(), 40000);
        if (state.complete && read.size() == state.available)
            break;
    }
    writer.join();
    EXPECT_EQ(read.size(), song.size());
    EXPECT_TRUE(read == song);
}

TYPED_TEST(SongBytesTest, AWaitEndsOnBytesTheEndAFailureOrAStop)
{
    struct Case
    {
        const char* name;
        std::function<void(SongBytes&, std::atomic<bool>&)> end;
        ByteSourceState expected;
    };
    const Case cases[] = {
        {"bytes", [](SongBytes& b, std::atomic<bool>&) { b.Append("xyz", 3); }, {4, 0, false, false}},
        {"complete", [](SongBytes& b, std::atomic<bool>&) { b.Complete(); }, {1, 0, true, false}},
        {"failed", [](SongBytes& b, std::atomic<bool>&) { b.Fail(); }, {1, 0, false, true}},
        {"stopped",
         [](SongBytes& b, std::atomic<bool>& stop) {
             stop = true;
             b.WakeWaiters();
         },
         {1, 0, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SongBytes> owned = this->Fresh();
        ASSERT_TRUE(owned);
        SongBytes& bytes = *owned;
        bytes.Append("a", 1);
        std::atomic<bool> stop{false};
        std::atomic<bool> returned{false};
        ByteSourceState state;
        std::thread waiter([&] {
            state = bytes.WaitBeyond(1, stop);
            returned = true;
        });
        c.end(bytes, stop);
        waiter.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(state.available, c.expected.available);
        EXPECT_EQ(state.complete, c.expected.complete);
        EXPECT_EQ(state.failed, c.expected.failed);
    }
}

TYPED_TEST(SongBytesTest, ACompleteSongCannotFailAfterwards)
{
    const std::shared_ptr<SongBytes> owned = this->Fresh();
    ASSERT_TRUE(owned);
    SongBytes& bytes = *owned;
    bytes.Append("abc", 3);
    EXPECT_TRUE(bytes.Complete());
    bytes.Fail();
    const ByteSourceState state = bytes.State();
    EXPECT_TRUE(state.complete);
    EXPECT_FALSE(state.failed);
    EXPECT_TRUE(state.Final());
    EXPECT_EQ(bytes.Copy(), "abc");
}

// A file changed on the server: bytes held past a point are taken back and
// others appended in their place, but never bytes a reader was given (they
// may have been heard), and never those of a whole song.
TYPED_TEST(SongBytesTest, BytesAReaderWasGivenAreNeverTakenBack)
{
    const std::shared_ptr<SongBytes> owned = this->Fresh();
    ASSERT_TRUE(owned);
    SongBytes& bytes = *owned;
    ASSERT_TRUE(bytes.Append("abcdefgh", 8));
    char held[8];
    EXPECT_EQ(bytes.ReadHeld(0, held, 8), 8u);  // the writer's own look reads nothing
    EXPECT_TRUE(bytes.TakeBack(2));
    EXPECT_EQ(bytes.Size(), 2u);
    ASSERT_TRUE(bytes.Append("XYZ", 3));
    EXPECT_EQ(bytes.Copy(), "abXYZ");  // a reader is given all five

    EXPECT_FALSE(bytes.TakeBack(4));
    EXPECT_EQ(bytes.Copy(), "abXYZ");
    char one;
    EXPECT_EQ(bytes.ReadAt(4, &one, 1), 1u);
    EXPECT_TRUE(bytes.TakeBack(5));  // nothing past what was read
    EXPECT_TRUE(bytes.Complete());
    EXPECT_FALSE(bytes.TakeBack(5));
    EXPECT_EQ(bytes.Copy(), "abXYZ");
}

// "Enregistrer": the bytes there, whatever keeps them, go to the chosen file
// whole, through more than one read; a file that cannot be written is not
// left half made.
TYPED_TEST(SongBytesTest, ASavedCopyHoldsEveryByteOrNothing)
{
    const std::string song = Pattern((5 << 19) + 333);
    const std::shared_ptr<SongBytes> owned = this->Fresh();
    ASSERT_TRUE(owned);
    ASSERT_TRUE(owned->Append(song.data(), song.size()));

    const std::filesystem::path saved = this->dir / "saved.mp3";
    ASSERT_TRUE(WriteSongFile(saved.string(), *owned));
    EXPECT_TRUE(FileText(saved) == song);

    const std::filesystem::path nowhere = this->dir / "missing" / "saved.mp3";
    EXPECT_FALSE(WriteSongFile(nowhere.string(), *owned));
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}
