// A song's bytes as they arrive: appended by one thread, read and waited for
// by another at the same time.
#include "model/GrowingBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace {

// The generator starts from a fixed seed, so the same size gives the same bytes in each run and a
// failure can be repeated. Random contents make a chunk put in the wrong place visible.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Cuts the buffer down to the count ReadAt returns, so a read that runs past the end shows as a
// shorter string and one that starts at the end as an empty string.
std::string ReadBack(const GrowingBytes& bytes, uint64_t offset, size_t count)
{
    std::string read(count, '\0');
    read.resize(bytes.ReadAt(offset, read.data(), count));
    return read;
}

}  // namespace

TEST(GrowingBytesTest, PiecesAcrossChunkEdgesReadBackWhole)
{
    constexpr size_t chunk = GrowingBytes::kChunkSize;
    // Pieces below, at and above a chunk's size. The last one fills three chunks and 17 bytes in a
    // single Append, which leaves 12328 bytes of the song for the next.
    const size_t pieceSizes[] = {1, 1000, chunk - 1, chunk, chunk + 1, 3 * chunk + 17};
    for (size_t piece : pieceSizes) {
        SCOPED_TRACE(piece);
        const std::string song = Pattern(3 * chunk + 12345);
        GrowingBytes bytes;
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

TEST(GrowingBytesTest, AReaderSeesEveryByteWhileTheWriterAppends)
{
    const std::string song = Pattern(3 << 20);
    GrowingBytes bytes;
    // Told before the writer starts, so that each state the reader sees already carries the full
    // size.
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
    // Reads in odd steps, waiting whenever it catches up.
    const std::atomic<bool> never{false};
    std::string read;
    for (;;) {
        // Returns once more than read.size() bytes are there or the song has ended, so the loop
        // sleeps instead of spinning when it has caught up.
        const ByteSourceState state = bytes.WaitBeyond(read.size(), never);
        EXPECT_EQ(state.announced, song.size());
        read += ReadBack(bytes, read.size(), 40000);
        // Complete alone is not enough to leave: a turn reads at most 40000 bytes, so the reader
        // may still be behind when the writer has finished.
        if (state.complete && read.size() == state.available)
            break;
    }
    writer.join();
    EXPECT_EQ(read.size(), song.size());
    EXPECT_TRUE(read == song);
}

TEST(GrowingBytesTest, AWaitEndsOnBytesTheEndAFailureOrAStop)
{
    struct Case
    {
        const char* name;
        std::function<void(GrowingBytes&, std::atomic<bool>&)> end;
        ByteSourceState expected;
    };
    const Case cases[] = {
        {"bytes", [](GrowingBytes& b, std::atomic<bool>&) { b.Append("xyz", 3); }, {4, 0, false, false}},
        {"complete", [](GrowingBytes& b, std::atomic<bool>&) { b.Complete(); }, {1, 0, true, false}},
        {"failed", [](GrowingBytes& b, std::atomic<bool>&) { b.Fail(); }, {1, 0, false, true}},
        {"stopped",
         [](GrowingBytes& b, std::atomic<bool>& stop) {
             // The flag is set before the wake-up. The other way round, a waiter could wake, see
             // no reason to leave and go back to sleep.
             stop = true;
             b.WakeWaiters();
         },
         {1, 0, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrowingBytes bytes;
        // One byte is already there and the wait asks for more than one, so it cannot return on
        // this byte. The bytes case then ends with 1 + 3 = 4 available.
        bytes.Append("a", 1);
        std::atomic<bool> stop{false};
        std::atomic<bool> returned{false};
        ByteSourceState state;
        std::thread waiter([&] {
            state = bytes.WaitBeyond(1, stop);
            returned = true;
        });
        // Nothing makes sure the waiter is already asleep here: the wait must end whether the
        // event comes before it or during it.
        c.end(bytes, stop);
        // The join makes state readable from this thread. A wait that missed its event would hang
        // here.
        waiter.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(state.available, c.expected.available);
        EXPECT_EQ(state.complete, c.expected.complete);
        EXPECT_EQ(state.failed, c.expected.failed);
    }
}

TEST(GrowingBytesTest, ACompleteSongCannotFailAfterwards)
{
    GrowingBytes bytes;
    bytes.Append("abc", 3);
    bytes.Complete();
    // Comes too late to count: the first final state stays, so a reader that was told the song is
    // complete is never told otherwise.
    bytes.Fail();
    const ByteSourceState state = bytes.State();
    EXPECT_TRUE(state.complete);
    EXPECT_FALSE(state.failed);
    EXPECT_TRUE(state.Final());
}
