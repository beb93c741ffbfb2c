// Tags whose frames are compressed: read when they inflate to a sensible
// size, left out (with bounded memory) when they inflate to far more.
#include "service/CompressedFrames.h"
#include "service/FileAccess.h"
#include "service/SongTags.h"

#include "TestDir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace sonvyr;

namespace {

std::string SyncSafe(uint32_t n)
{
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

std::string BigEndian(uint32_t n)
{
    return {char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
}

// `size` bytes of `text` repeated, deflated as a zlib stream a MiB at a
// time (a GiB of it never held at once).
std::string Deflate(const std::string& text, uint64_t size)
{
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string block;
    while (block.size() < (1u << 20))
        block += text;
    block.resize(1u << 20);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(&block[0]);
        stream.avail_in = static_cast<uInt>(take);
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

struct Frame
{
    std::string id;
    std::string data;       // as it stands in the tag (compressed or not)
    char format = 0;        // the format flags byte
    std::string before;     // what comes between header and data (inflated size)
};

// A version 2.4 frame compressed with a data length indicator claiming `claimed`.
Frame Compressed24(const std::string& id, const std::string& deflated, uint32_t claimed)
{
    return {id, deflated, 0x09, SyncSafe(claimed)};
}

// A version 2.3 frame compressed, its inflated size claimed as `claimed`.
Frame Compressed23(const std::string& id, const std::string& deflated, uint32_t claimed)
{
    return {id, deflated, char(0x80), BigEndian(claimed)};
}

Frame Plain(const std::string& id, const std::string& text)
{
    return {id, std::string("\x03", 1) + text, 0, ""};
}

std::string Tag(int version, const std::vector<Frame>& frames, char flags = 0)
{
    std::string body;
    for (const Frame& frame : frames) {
        const uint32_t size = static_cast<uint32_t>(frame.before.size() + frame.data.size());
        body += frame.id + (version == 4 ? SyncSafe(size) : BigEndian(size)) + std::string(1, '\0') + frame.format +
                frame.before + frame.data;
    }
    body += std::string(32, '\0');
    return std::string("ID3") + char(version) + '\0' + flags + SyncSafe(static_cast<uint32_t>(body.size())) + body;
}

long StatusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::atol(line.c_str() + std::strlen(name) + 1);
    }
    return -1;
}

}  // namespace

TEST(ServiceCompressedTags, FramesAreInflatedWithinBoundsOrLeftOut)
{
    const std::string title = std::string("\x03", 1) + "Compress\xc3\xa9";
    const std::string deflatedTitle = Deflate(title, title.size());
    // 0xFF bytes, which an unsynchronised tag writes followed by a zero.
    const std::string latin = std::string("\x00", 1) + "Caf\xff";
    const std::string huge = Deflate(std::string("\x03", 1) + "x", uint64_t(64) << 20);
    struct Case
    {
        const char* what;
        std::string tag;
        std::string title;
        std::string artist;
    } cases[] = {
        {"2.4, a compressed title", Tag(4, {Compressed24("TIT2", deflatedTitle, title.size()), Plain("TPE1", "Moi")}),
         "Compress\xc3\xa9", "Moi"},
        {"2.3, a compressed title", Tag(3, {Compressed23("TIT2", deflatedTitle, title.size()), Plain("TPE1", "Moi")}),
         "Compress\xc3\xa9", "Moi"},
        {"2.4 unsynchronised as a whole, a compressed title",
         Tag(4, {Compressed24("TIT2", Deflate(latin, latin.size()), latin.size()), Plain("TPE1", "Moi")}, char(0x80)),
         "Caf\xc3\xbf", "Moi"},
        {"a title inflating to 64 MiB, said to", Tag(4, {Compressed24("TIT2", huge, 64u << 20), Plain("TPE1", "Moi")}),
         "", "Moi"},
        {"a title inflating to 64 MiB, said to take 8 bytes",
         Tag(4, {Plain("TPE1", "Moi"), Compressed24("TIT2", huge, 8)}), "", "Moi"},
        {"2.3, a title inflating to 64 MiB", Tag(3, {Compressed23("TIT2", huge, 8), Plain("TPE1", "Moi")}), "", "Moi"},
        {"a compressed title that is no zlib stream",
         Tag(4, {Compressed24("TIT2", "not zlib at all", 20), Plain("TPE1", "Moi")}), "", "Moi"},
        {"a compressed title cut short",
         Tag(4, {Compressed24("TIT2", deflatedTitle.substr(0, deflatedTitle.size() / 2), title.size()),
                 Plain("TPE1", "Moi")}),
         "", "Moi"},
        {"no compressed frame", Tag(4, {Plain("TIT2", "Simple"), Plain("TPE1", "Moi")}), "Simple", "Moi"},
    };
    for (const Case& c : cases) {
        const SongTags tags = ReadSongTags(c.tag, "");
        EXPECT_EQ(tags.title, c.title) << c.what;
        EXPECT_EQ(tags.artist, c.artist) << c.what;
        // What TagLib is handed holds no more than the bounds allow.
        EXPECT_LE(InflateFramesWithinBounds(c.tag).size(), c.tag.size() + MostInflatedFrameBytes) << c.what;
    }
    // A tag without compressed frames is handed over as it is.
    const std::string plain = Tag(4, {Plain("TIT2", "Simple")}) + "audio";
    EXPECT_EQ(InflateFramesWithinBounds(plain), plain);
}

TEST(ServiceCompressedTags, ManyCompressedFramesInflateToAMiBInAll)
{
    // Sixty frames of 60 KiB each once inflated: 3.5 MiB in all.
    const std::string text = std::string("\x03", 1) + std::string(60 * 1024 - 1, 'a');
    const std::string deflated = Deflate(text, text.size());
    std::vector<Frame> frames;
    for (int i = 0; i < 60; ++i)
        frames.push_back(Compressed24("TXXX", deflated, text.size()));
    frames.push_back(Plain("TIT2", "Dernier"));
    const std::string tag = Tag(4, frames);
    const std::string bounded = InflateFramesWithinBounds(tag);
    EXPECT_LE(bounded.size(), tag.size() + MostInflatedTagBytes);
    EXPECT_GE(bounded.size(), tag.size() + MostInflatedTagBytes - text.size() - 60 * deflated.size());
    EXPECT_EQ(ReadSongTags(tag, "").title, "Dernier");
}

TEST(ServiceCompressedTags, AFileWhoseTitleInflatesTo256MebibytesIsReadInLittleMemory)
{
    // A file of a quarter of a MB whose title frame inflates to 256 MiB.
    TestDir dir;
    const std::string bomb = Deflate(std::string("\x03", 1) + "x", uint64_t(256) << 20);
    const std::string path = (dir / "bomb.mp3").string();
    std::ofstream(path, std::ios::binary) << Tag(4, {Compressed24("TIT2", bomb, 8), Plain("TPE1", "Moi")})
                                          << std::string(4096, '\xff');
    const FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);

    // The peak resident size starts again from the present one.
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        ASSERT_TRUE(reset.flush());
    }
    const long before = StatusKiB("VmHWM:");
    ASSERT_GT(before, 0);
    const SongTags tags = ReadSongTagsFromFile(file.Fd());
    const long grown = StatusKiB("VmHWM:") - before;
    std::printf("[ figures  ] a %.1f MB file whose title inflates to 256 MiB: its tags read in %.1f MB more\n",
                bomb.size() / 1e6, grown / 1024.0);
    EXPECT_EQ(tags.title, "");
    EXPECT_EQ(tags.artist, "Moi");
    EXPECT_LT(grown, 32 * 1024);
}
