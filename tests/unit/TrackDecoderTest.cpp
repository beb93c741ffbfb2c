// One song's decoder, without the engine around it: tags stepped over, the
// first frame looked for within its bound, lengths, the sound it gives beside
// libmpg123's own decode of the whole file.
#include "model/GrowingBytes.h"
#include "sound/TrackDecoder.h"
#include "support/MadeBytes.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"
#include "support/Mp3TagMaker.h"
#include "support/SoundCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using sound::TrackDecoder;

namespace {

constexpr long kRate = 44100;
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// What the decoder makes of a complete song, at the device's rate.
struct Decoded
{
    TrackDecoder::Outcome last = TrackDecoder::Outcome::End;
    std::vector<float> samples;
    unsigned lengthMs = 0;
};

Decoded DecodeComplete(const std::string& bytes)
{
    TrackDecoder decoder(Complete(bytes));
    Decoded out;
    std::vector<float> block(4096 * 2);
    std::size_t produced = 0;
    while ((out.last = decoder.Decode(block.data(), 4096, &produced)) == TrackDecoder::Outcome::Frames)
        out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<long>(produced * 2));
    out.lengthMs = static_cast<unsigned>(decoder.LengthFrames() * 1000 / kRate);
    return out;
}

// Looks until the bytes there are all looked at, as the engine does in turns.
TrackDecoder::Verdict LookThrough(TrackDecoder& decoder)
{
    bool unfinished = true;
    TrackDecoder::Verdict verdict = TrackDecoder::Verdict::Unknown;
    while (unfinished)
        verdict = decoder.Look(256 << 10, &unfinished);
    return verdict;
}

TrackDecoder::Verdict VerdictOn(const std::string& bytes)
{
    TrackDecoder decoder(Complete(bytes));
    return LookThrough(decoder);
}

class TrackDecoderTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_short = new std::string(MakeToneMp3(700, 44100, 128, 2)); }
    static void TearDownTestSuite() { delete s_short; }
    void SetUp() override { ASSERT_FALSE(s_short->empty()); }

    static std::string* s_short;
};

std::string* TrackDecoderTest::s_short = nullptr;

}  // namespace

TEST_F(TrackDecoderTest, EveryKindOfTagIsSteppedOverAndTheSongDecodesWhole)
{
    namespace tag = mp3tag;
    const struct
    {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"ID3v2.2", tag::Id3v2(2, 0, tag::Frame("TT2", std::string("\0titre", 6), tag::kTrueSize, 2)), ""},
        {"an empty ID3v2 tag", tag::Id3v2(3, 0, ""), ""},
        // The frames are the tag's affair: a frame claiming 889 MB inside a
        // small tag once made SDL_mixer copy that much out of its buffer.
        {"a frame larger than its tag", tag::Id3v2(3, 0, tag::Frame("TCOP", "", 0x35000000)), ""},
        {"zero bytes after the tag", tag::Id3v2(3, 0, tag::Frame("TIT2", "\3titre")) + std::string(300, '\0'), ""},
        {"two ID3v2 tags", tag::Id3v2(3, 0, tag::Frame("TIT2", "\3titre")) + tag::Id3v2(4, 0, ""), ""},
        {"APE v2 without its header", "", tag::Ape(2000, false, "Title", "titre")},
        {"Lyrics3 v2", "", tag::Lyrics3v2("la la la")},
        {"Lyrics3 v1 of 5100 bytes", "", tag::Lyrics3v1(std::string(5100, 'l'))},
        {"a title of 2000 bytes in ID3v2.4 with its footer, APE, Lyrics3 v2, ID3v1",
         tag::Id3v2(4, 0x10, tag::Frame("TIT2", '\0' + std::string(1999, 'T'), tag::kTrueSize, 4)),
         tag::Ape(2000, true, "Title", "titre") + tag::Lyrics3v2("la la") + tag::Id3v1("titre")},
    };
    const std::vector<float> whole = DecodeWholeMp3(*s_short);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = DecodeComplete(c.before + *s_short + c.after);
        EXPECT_EQ(decoded.last, TrackDecoder::Outcome::End);
        EXPECT_EQ(decoded.lengthMs, 700u);
        EXPECT_TRUE(SameSound(decoded.samples, whole));
    }
}

// Tags that lie about their sizes or their kind: the song is refused, or it
// decodes as libmpg123 reads the whole file, never beyond its bytes (the
// sanitizer build watches).
TEST_F(TrackDecoderTest, TagsThatDoNotFitAreRefusedOrDecodedAsLibmpg123ReadsTheFile)
{
    namespace tag = mp3tag;
    const std::string footer = tag::Id3v2(4, 0x10, "");
    const std::string apeWithHeader = tag::Ape(2000, true, "Title", "titre");
    const long songSize = static_cast<long>(s_short->size());
    const struct
    {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"an ID3v2 tag larger than the song", tag::Id3v2(3, 0, "", songSize + 1), ""},
        {"ID3v2 size bytes using their eighth bit", std::string("ID3\x03\x00\x00\x00\x00\x80\x00", 10), ""},
        {"an unknown ID3v2 version", tag::Id3v2(5, 0, ""), ""},
        {"an ID3v2.4 footer announced but missing", footer.substr(0, 10), ""},
        {"an APE footer pointing before the start", "", tag::Ape(2000, false, "Title", "titre", 100000)},
        {"an APE footer pointing into the leading tag", tag::Id3v2(3, 0, std::string(200, 'x')),
         tag::Ape(2000, false, "Title", "titre", songSize + 100)},
        {"an APE header announced but missing", "", apeWithHeader.substr(32)},
        {"an APE tag smaller than its footer", "", tag::Ape(2000, false, "Title", "titre", 31)},
        {"a Lyrics3 v2 size pointing before the start", "", tag::Lyrics3v2("la", 99999)},
        {"a Lyrics3 v1 tag without its begin marker", "", "la la laLYRICSEND"},
        {"a MusicMatch tag", "", "Brava Software Inc.             3.00" + std::string(12, ' ')},
        {"nine ID3v1 tags", "", [] {
             std::string tags;
             for (int i = 0; i < 9; ++i)
                 tags += tag::Id3v1("titre");
             return tags;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.before + *s_short + c.after;
        const std::vector<float> reference = DecodeWholeMp3(bytes);
        if (reference.empty()) {
            EXPECT_EQ(VerdictOn(bytes), TrackDecoder::Verdict::Refused);
            continue;
        }
        EXPECT_EQ(VerdictOn(bytes), TrackDecoder::Verdict::Mp3);
        const Decoded decoded = DecodeComplete(bytes);
        EXPECT_EQ(decoded.last, TrackDecoder::Outcome::End);
        EXPECT_TRUE(SameSound(decoded.samples, reference));
        // The length told is the length played.
        EXPECT_EQ(decoded.lengthMs, reference.size() / 2 * 1000 / kRate);
    }
}

TEST_F(TrackDecoderTest, TheLengthOfLongSongsIsExactToTheMillisecond)
{
    const struct
    {
        const char* name;
        std::string bytes;
        unsigned lengthMs;
    } cases[] = {
        {"205.5 s at 8 kHz, resampled", MakeToneMp3(205500, 8000, 24), 205500},
        {"123:45 without a header, its frames counted", MakeRepeatedFrameMp3(103125), 7425000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackDecoder decoder(Complete(c.bytes));
        ASSERT_EQ(LookThrough(decoder), TrackDecoder::Verdict::Mp3);
        EXPECT_TRUE(decoder.LengthExact());
        EXPECT_EQ(decoder.LengthFrames() * 1000 / kRate, c.lengthMs);
    }
}

// A song's first frame starts within 1 MiB of the end of its leading ID3v2
// tags, or it is refused there, whatever follows and however much (libmpg123
// alone goes on looking through junk for as long as it lasts).
TEST_F(TrackDecoderTest, TheFirstFrameIsLookedForNoFurtherThanItsBound)
{
    const auto zeros = [](std::uint64_t) -> unsigned char { return 0; };
    const auto text = [](std::uint64_t at) -> unsigned char { return "Bonjour, ceci n'est pas du son. "[at % 32]; };
    const std::string bigTag = mp3tag::Id3v2(3, 0, mp3tag::Frame("APIC", std::string(3 * kMiB, 'p')));
    const std::uint64_t bound = TrackDecoder::kFirstFrameWithin;
    const struct
    {
        const char* name;
        std::string head;
        std::function<unsigned char(std::uint64_t)> fill;
        std::uint64_t junkEnd;  // where the look must stop, give or take a frame and a piece
    } cases[] = {
        {"256 MiB of zeros", "", zeros, bound},
        {"256 MiB of text", "", text, bound},
        {"a tag of 3 MiB, then zeros", bigTag, zeros, bigTag.size() + bound},
        {"two tags, then zeros", mp3tag::Id3v2(3, 0, "") + bigTag, zeros, 10 + bigTag.size() + bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(whole ? "all there" : "arriving");
            auto bytes = std::make_shared<MadeBytes>(256 * kMiB, c.head, c.fill);
            TrackDecoder decoder(bytes);
            // Arriving: looked at again as each 64 KiB come.
            const std::uint64_t step = whole ? bytes->Size() : 64 << 10;
            TrackDecoder::Verdict verdict = TrackDecoder::Verdict::Unknown;
            for (std::uint64_t there = step; verdict == TrackDecoder::Verdict::Unknown; there += step) {
                bytes->ArriveUpTo(there);
                verdict = LookThrough(decoder);
            }
            EXPECT_EQ(verdict, TrackDecoder::Verdict::Refused);
            EXPECT_GE(bytes->FurthestRead(), c.junkEnd);
            EXPECT_LE(bytes->FurthestRead(), c.junkEnd + 64 * 1024);
            // Read once, not again on every look.
            EXPECT_LE(bytes->BytesRead(), bytes->FurthestRead() + 4096);
        }
    }
}

// On either side of the bound: a song after a little less junk is found, one
// after a little more is refused.
TEST_F(TrackDecoderTest, ASongAfterJunkIsFoundWithinTheBoundOnly)
{
    const std::uint64_t bound = TrackDecoder::kFirstFrameWithin;
    const std::string tag = mp3tag::Id3v2(3, 0, mp3tag::Frame("TIT2", "\3titre"));
    const struct
    {
        std::uint64_t junk;
        TrackDecoder::Verdict verdict;
    } cases[] = {
        {bound - 8192, TrackDecoder::Verdict::Mp3},
        {bound + 64 * 1024, TrackDecoder::Verdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.junk);
        EXPECT_EQ(VerdictOn(tag + std::string(c.junk, '\0') + *s_short), c.verdict);
    }
}
